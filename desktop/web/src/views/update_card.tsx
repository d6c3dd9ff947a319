// The update card of the sidebar's notice slot. Its links open only https pages on
// the download site this build was made for; anything else the answer carries is refused.
import { errorText } from "../bridge/bridge";
import { openUrl } from "../bridge/framework";
import { DOWNLOAD_ORIGIN } from "../build_settings";
import { useI18n } from "../i18n/context";
import * as I from "../ui/icons";
import type { UpdateInfo } from "../generated/records";
import type { Views } from "./views_store";

// Whether an address from the release answer may be opened: https at the download site's host.
export function updateLinkAllowed(url: string, origin: string = DOWNLOAD_ORIGIN): boolean {
  try {
    const u = new URL(url);
    const expected = new URL(origin);
    return u.protocol === "https:" && expected.protocol === "https:" && u.host === expected.host && !u.username && !u.password;
  } catch {
    return false;
  }
}

export function UpdateCard({ views, info }: { views: Views; info: UpdateInfo }) {
  const { t } = useI18n();
  const open = (url: string) => {
    if (!updateLinkAllowed(url)) {
      views.shell.toasts.push(t("opFailed", { e: url }), "error");
      return;
    }
    openUrl(url).catch((e) => views.shell.toasts.push(errorText(e), "error"));
  };
  const notes = (info.notes ?? []).slice(0, 3);
  return (
    <div class="update-card" role="status">
      <button class="icon-btn update-close" aria-label={t("updateLater")} data-tip={t("updateLater")} onClick={() => views.closeUpdate()}>
        <I.CloseIcon size={14} />
      </button>
      <div class="update-head">
        <span class="dot" />
        <span>{t("updateAvailable", { v: info.latest })}</span>
      </div>
      {notes.length > 0 && (
        <ul class="update-notes">
          {notes.map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      )}
      <div class="update-actions">
        <button class="primary small update-download" onClick={() => open(info.downloadUrl)}>
          {t("updateDownload")}
        </button>
        <button class="link-btn update-notes-link" onClick={() => open(info.pageUrl)}>
          {t("updateNotes")}
        </button>
        <span class="grow" />
        <button class="link-btn muted update-skip" onClick={() => views.skipUpdate()}>
          {t("updateSkip")}
        </button>
      </div>
    </div>
  );
}
