// The page: the boot screen until the settings are known, then the toast host and
// the application (three panes with movable dividers, the welcome card).
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { I18nProvider, useI18n } from "../i18n/context";
import { localeOf, makeTranslate } from "../i18n/i18n";
import { upgradePercent, watchUpgrade, type UpgradeState } from "../shell/upgrade";
import { dragWidth, DIVIDER_WIDTH, type Layout } from "../shell/layout";
import { applyScale, applyTheme, effectiveTheme } from "../shell/settings";
import { traceMouse } from "../shell/diagnostics";
import { installWindowDrag } from "../shell/window_drag";
import { loadSettings, Shell, type ShellState } from "../shell/shell";
import type { Toast } from "../shell/toasts";
import * as I from "./icons";
import { TooltipLayer } from "./tooltip_layer";
import { useStore } from "./use_store";
import { ArchiveConfirmDialog, ListPane } from "../views/list";
import { ReaderPane } from "../views/reader";
import { Sidebar } from "../views/sidebar";
import { ContactsView } from "../views/contacts_view";
import { ScheduledView } from "../views/scheduled_view";
import { useViewsState, ViewsLayer } from "../views/layer";
import { Views } from "../views/views_store";
import { Commands } from "../views/commands";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
}

function useShellState(shell: Shell): ShellState {
  return useStore((changed) => shell.subscribe(changed), () => shell.state, [shell]);
}

export function Root(props: { onShell?: (shell: Shell, views: Views) => void }) {
  const [shell, setShell] = useState<{ shell: Shell; views: Views } | null>(null);
  const [upgrade, setUpgrade] = useState<UpgradeState | null>(null);
  // Heard from before the first command: an upgrade of the local database
  // answers it only once the upgrade is done.
  const unwatch = useMemo(() => watchUpgrade(setUpgrade), []);
  useEffect(() => unwatch, []);
  // Asked for while the boot screen renders, not once it has been painted.
  const settings = useMemo(() => loadSettings(), []);
  useEffect(() => {
    let live = true;
    void settings.then((loaded) => {
      if (!live) return;
      const s = new Shell(loaded);
      const views = new Views(s);
      props.onShell?.(s, views);
      setShell({ shell: s, views });
    });
    return () => {
      live = false;
    };
  }, []);
  if (!shell) {
    return (
      <div class="boot">
        <img src="/logo.svg" width={56} height={56} alt="" />
        {upgrade && <UpgradeView state={upgrade} />}
      </div>
    );
  }
  return <Running shell={shell.shell} views={shell.views} />;
}

// The boot screen while the local database is upgraded: what happens, and how far.
function UpgradeView({ state }: { state: UpgradeState }) {
  const t = makeTranslate(state.language);
  const percent = upgradePercent(state);
  return (
    <div class="boot-upgrade" role="status" lang={localeOf(state.language)}>
      <h2>{t("upgradeTitle")}</h2>
      <p>{t("upgradeBody")}</p>
      <div class="boot-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        <div class="boot-progress-bar" style={{ width: `${percent}%` }} />
      </div>
      <p class="muted boot-percent">{t("upgradePercent", { p: percent })}</p>
    </div>
  );
}

function Running({ shell, views }: { shell: Shell; views: Views }) {
  const state = useShellState(shell);
  const { theme, uiScale, language } = state.settings;
  const [dark, setDark] = useState(systemDark);

  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const mql = matchMedia(DARK_QUERY);
    const onChange = () => setDark(mql.matches);
    mql.addEventListener("change", onChange);
    return () => mql.removeEventListener("change", onChange);
  }, []);
  useEffect(() => applyTheme(document.documentElement, effectiveTheme(theme, dark)), [theme, dark]);
  useEffect(() => applyScale(document.documentElement, uiScale), [uiScale]);
  useEffect(() => {
    document.documentElement.lang = localeOf(language);
  }, [language]);
  // The first lists are asked for before the first paint of the panes, so the
  // store reads them while the page lays out and paints.
  useLayoutEffect(() => shell.start(systemDark), [shell]);
  useEffect(() => views.start(), [views]);
  const commands = useMemo(() => new Commands(shell, views, systemDark), [shell, views]);
  useEffect(() => commands.start(), [commands]);
  useEffect(() => traceMouse(document), []);
  useEffect(() => installWindowDrag(document), []);

  return (
    <I18nProvider lang={language}>
      <App shell={shell} views={views} state={state} dark={effectiveTheme(theme, dark) === "dark"} />
      <ViewsLayer views={views} shell={state} commands={commands} />
      <ToastHost shell={shell} />
      <TooltipLayer />
    </I18nProvider>
  );
}

function App({ shell, views, state, dark }: { shell: Shell; views: Views; state: ShellState; dark: boolean }) {
  const workspace = useRef<HTMLDivElement>(null);
  const v = useViewsState(views);
  const { layout } = state;
  const style = { "--sb": `${layout.sbHidden ? 0 : layout.sb}px`, "--ls": `${layout.ls}px` } as JSX.CSSProperties;
  return (
    <div class="app">
      <div ref={workspace} class={layout.sbHidden ? "workspace sb-hidden" : "workspace"} style={style}>
        {!layout.sbHidden && <Sidebar shell={shell} views={views} state={state} dark={dark} onToggleTheme={() => void shell.toggleTheme(systemDark())} />}
        {v.contactsShown ? (
          <ContactsView
            views={views}
            onShowMail={(email) => {
              views.showContacts(false);
              shell.selectMailbox(shell.state.mailbox);
              shell.setSearch(`with:${email}`, shell.state.searchAccount);
            }}
          />
        ) : (
          <>
            {state.mailbox.kind === "scheduled" && !state.search.trim() ? (
              <ScheduledView views={views} outbox={state.outbox} />
            ) : (
              <ListPane shell={shell} views={views} state={state} />
            )}
            <ReaderPane shell={shell} views={views} state={state} dark={dark} />
          </>
        )}
        {!layout.sbHidden && <Divider which="sb" shell={shell} layout={layout} workspace={workspace} />}
        <Divider which="ls" shell={shell} layout={layout} workspace={workspace} />
      </div>
      {state.accountsLoaded && state.accounts.length === 0 && <Welcome views={views} />}
      <ArchiveConfirmDialog shell={shell} state={state} />
    </div>
  );
}

// A divider over a column border. Only the primary button drags; the width is
// clamped, written to the CSS variable at most once per frame, stored on release.
function Divider(props: { which: "sb" | "ls"; shell: Shell; layout: Layout; workspace: { current: HTMLDivElement | null } }) {
  const { which, shell, layout, workspace } = props;
  const drag = useRef<{ startX: number; startWidth: number; width: number; frame: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const left =
    which === "sb"
      ? `calc(var(--sb) - ${DIVIDER_WIDTH / 2}px)`
      : `calc(var(--sb) + var(--ls) - ${DIVIDER_WIDTH / 2}px)`;

  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const el = e.currentTarget as HTMLElement;
    el.setPointerCapture(e.pointerId);
    const startWidth = which === "sb" ? layout.sb : layout.ls;
    drag.current = { startX: e.clientX, startWidth, width: startWidth, frame: 0 };
    document.body.classList.add("col-resizing");
    setDragging(true);
    e.preventDefault();
  };
  const onMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    d.width = dragWidth(which, d.startWidth, d.startX, e.clientX);
    if (d.frame) return;
    d.frame = requestAnimationFrame(() => {
      d.frame = 0;
      workspace.current?.style.setProperty(which === "sb" ? "--sb" : "--ls", `${d.width}px`);
    });
  };
  const onEnd = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    if (d.frame) cancelAnimationFrame(d.frame);
    document.body.classList.remove("col-resizing");
    setDragging(false);
    const current = shell.state.layout;
    shell.setLayout(which === "sb" ? { ...current, sb: d.width } : { ...current, ls: d.width });
  };

  return (
    <div
      class={dragging ? `divider divider-${which} dragging` : `divider divider-${which}`}
      style={{ left }}
      role="separator"
      aria-orientation="vertical"
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onEnd}
      onPointerCancel={onEnd}
    />
  );
}

function Welcome({ views }: { views: Views }) {
  const { t } = useI18n();
  return (
    <div class="welcome">
      <div class="welcome-card">
        <img src="/logo.svg" width={64} height={64} alt="" />
        <h2>{t("noAccountTitle")}</h2>
        <p>{t("noAccountBody")}</p>
        <button class="primary" onClick={() => views.openWizard()}>
          {t("addAccount")}
        </button>
      </div>
    </div>
  );
}

function ToastIcon({ kind }: { kind: Toast["kind"] }) {
  if (kind === "success") return <I.CheckIcon />;
  if (kind === "error") return <I.AlertIcon />;
  return <I.BellIcon />;
}

function ToastHost({ shell }: { shell: Shell }) {
  const { t } = useI18n();
  const toasts = useStore((changed) => shell.toasts.subscribe(changed), () => shell.toasts.toasts, [shell]);
  const items = useMemo(() => toasts, [toasts]);
  return (
    <div class="toast-host">
      {items.map((toast) => (
        <div key={toast.id} class={`toast toast-${toast.kind}`} role={toast.kind === "error" ? "alert" : "status"}>
          <span class="toast-icon">
            <ToastIcon kind={toast.kind} />
          </span>
          <span class="toast-text">{toast.message}</span>
          {toast.action && (
            <button class="toast-action" onClick={() => shell.toasts.runAction(toast.id)}>
              {toast.action.label}
            </button>
          )}
          {toast.sticky && (
            <button class="icon-btn toast-close" aria-label={t("close")} onClick={() => shell.toasts.dismiss(toast.id)}>
              <I.CloseIcon size={14} />
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
