// The contacts view: the addresses the user exchanged mail with, searchable, with a
// detail pane to write to a contact, show its mail, copy or forget the address.
import { useEffect, useState } from "preact/hooks";
import { errorText } from "../bridge/bridge";
import { useI18n } from "../i18n/context";
import * as I from "../ui/icons";
import { avatarColor, initials } from "./format";
import type { Views } from "./views_store";

import type { Contact } from "../generated/records";
import * as native from "../generated/commands";

export function filterContacts(list: Contact[], search: string): Contact[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter((c) => c.email.includes(q) || (c.name ?? "").toLowerCase().includes(q));
}

function Avatar({ c, size }: { c: Contact; size: number }) {
  return (
    <span class="avatar" style={{ background: avatarColor(c.email), width: `${size}px`, height: `${size}px`, fontSize: `${Math.round(size * 0.4)}px` }}>
      {initials(c.name || c.email)}
    </span>
  );
}

export function ContactsView({ views, onShowMail }: { views: Views; onShowMail: (email: string) => void }) {
  const { t } = useI18n();
  const [list, setList] = useState<Contact[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const toast = views.shell.toasts;
  useEffect(() => {
    native.listContacts({ query: "" }).then(
      (c) => {
        setList(c ?? []);
        setLoaded(true);
      },
      (e) => {
        setLoaded(true);
        toast.push(errorText(e), "error");
      },
    );
  }, []);
  const shown = filterContacts(list, search);
  const current = list.find((c) => c.email === selected);
  const write = (c: Contact) => views.composeNew([c.name ? { email: c.email, name: c.name } : { email: c.email }]);
  const remove = async (c: Contact) => {
    try {
      await native.deleteContact({ email: c.email });
      setList((l) => l.filter((x) => x.email !== c.email));
      setSelected(null);
    } catch (e) {
      toast.push(errorText(e), "error");
    }
  };
  return (
    <>
      <section class="pane list contacts-list">
        <div class="pane-top" data-drag-region="">
          <div class="list-title" data-drag-region="">
            <h1>
              {t("contacts")} <span class="muted">{list.length || ""}</span>
            </h1>
          </div>
        </div>
        <label class="search">
          <I.SearchIcon />
          <input type="search" class="contacts-search" placeholder={t("contactsSearch")} value={search} onInput={(e) => setSearch((e.target as HTMLInputElement).value)} />
        </label>
        <div class="list-body">
          {loaded && shown.length === 0 && (
            <div class="empty">
              <div class="empty-icon">
                <I.UserIcon size={28} />
              </div>
              <div class="empty-title">{t(search.trim() ? "contactsNoMatch" : "contactsEmpty")}</div>
              {!search.trim() && <div class="empty-hint">{t("contactsEmptyHint")}</div>}
            </div>
          )}
          {shown.map((c) => (
            <button key={c.email} class={c.email === selected ? "contact-row active" : "contact-row"} onClick={() => setSelected(c.email)} onDblClick={() => write(c)}>
              <Avatar c={c} size={32} />
              <span class="contact-text">
                <b>{c.name || c.email}</b>
                {c.name && <span class="muted">{c.email}</span>}
              </span>
              <span class="muted small">{t("contactsCount", { n: c.count })}</span>
            </button>
          ))}
        </div>
      </section>
      <section class="pane reader contact-detail">
        <div class="pane-top" data-drag-region="" />
        {!current ? (
          <div class="empty">
            <div class="empty-icon">
              <I.UserIcon size={32} />
            </div>
            <div class="empty-title">{t("contactsPick")}</div>
            <div class="empty-hint">{t("contactsPickHint")}</div>
          </div>
        ) : (
          <div class="contact-card">
            <Avatar c={current} size={72} />
            <h2>{current.name || current.email}</h2>
            {current.name && <div class="muted">{current.email}</div>}
            <div class="muted">{t("contactsCountLong", { n: current.count })}</div>
            <div class="contact-actions">
              <button class="primary contacts-write" onClick={() => write(current)}>
                {t("contactsWrite")}
              </button>
              <button class="ghost contacts-mail" onClick={() => onShowMail(current.email)}>
                {t("contactsMail")}
              </button>
            </div>
            <div class="contact-actions">
              <button
                class="ghost small"
                onClick={() =>
                  void navigator.clipboard.writeText(current.email).then(
                    () => toast.push(t("copied"), "info"),
                    (e) => toast.push(errorText(e), "error"),
                  )
                }
              >
                {t("contactsCopy")}
              </button>
              <button class="ghost small danger-text contacts-delete" onClick={() => void remove(current)}>
                {t("contactsDelete")}
              </button>
            </div>
            <div class="hint">{t("contactsDeleteHint")}</div>
          </div>
        )}
      </section>
    </>
  );
}
