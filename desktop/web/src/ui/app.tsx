// The page: the boot screen until the settings are known, then the toast host and
// the application (three panes with movable dividers, the welcome card).
import type { ComponentChildren, JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { I18nProvider, useI18n } from "../i18n/context";
import { localeOf, textKey } from "../i18n/i18n";
import { dragWidth, DIVIDER_WIDTH, type Layout } from "../shell/layout";
import { applyScale, applyTheme, effectiveTheme } from "../shell/settings";
import { traceMouse } from "../shell/diagnostics";
import { loadSettings, Shell, type ShellState } from "../shell/shell";
import type { Toast } from "../shell/toasts";
import type { MailboxRef } from "../shell/types";
import * as I from "./icons";
import { TooltipLayer } from "./tooltip_layer";
import { ContactsView } from "../views/contacts_view";
import { ScheduledView } from "../views/scheduled_view";
import { useViewsState, ViewsLayer } from "../views/layer";
import { UpdateCard } from "../views/update_card";
import { Views } from "../views/views_store";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
}

function useShellState(shell: Shell): ShellState {
  const [state, setState] = useState(shell.state);
  useEffect(() => shell.subscribe(() => setState(shell.state)), [shell]);
  return state;
}

export function Root(props: { onShell?: (shell: Shell, views: Views) => void }) {
  const [shell, setShell] = useState<{ shell: Shell; views: Views } | null>(null);
  useEffect(() => {
    let live = true;
    void loadSettings().then((settings) => {
      if (!live) return;
      const s = new Shell(settings);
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
      </div>
    );
  }
  return <Running shell={shell.shell} views={shell.views} />;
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
  useEffect(() => shell.start(systemDark), [shell]);
  useEffect(() => views.start(), [views]);
  useEffect(() => traceMouse(document), []);

  return (
    <I18nProvider lang={language}>
      <App shell={shell} views={views} state={state} dark={effectiveTheme(theme, dark) === "dark"} />
      <ViewsLayer views={views} shell={state} />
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
        {!layout.sbHidden && <Sidebar shell={shell} views={views} state={state} dark={dark} />}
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
              <ListPane shell={shell} state={state} />
            )}
            <ReaderPane />
          </>
        )}
        {!layout.sbHidden && <Divider which="sb" shell={shell} layout={layout} workspace={workspace} />}
        <Divider which="ls" shell={shell} layout={layout} workspace={workspace} />
      </div>
      {state.accountsLoaded && state.accounts.length === 0 && <Welcome views={views} />}
    </div>
  );
}

interface Entry {
  key: string;
  ref: MailboxRef;
  icon: (p: { size?: number }) => JSX.Element;
  count?: number;
}

function sameMailbox(a: MailboxRef, b: MailboxRef): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function Sidebar({ shell, views, state, dark }: { shell: Shell; views: Views; state: ShellState; dark: boolean }) {
  const { t } = useI18n();
  const { update } = useViewsState(views);
  const entries: Entry[] = [
    { key: textKey("allInboxes"), ref: { kind: "role", role: "inbox" }, icon: I.InboxIcon, count: shell.unreadCount() },
    { key: textKey("pinned"), ref: { kind: "pinned" }, icon: I.PinIcon },
    { key: textKey("flagged"), ref: { kind: "flagged" }, icon: I.StarIcon },
    { key: textKey("snoozed"), ref: { kind: "snoozed" }, icon: I.ClockIcon, count: state.snoozedCount },
    { key: textKey("scheduled"), ref: { kind: "scheduled" }, icon: I.SendIcon, count: shell.scheduledCount() },
    { key: textKey("drafts"), ref: { kind: "role", role: "drafts" }, icon: I.DraftIcon },
    { key: textKey("sent"), ref: { kind: "role", role: "sent" }, icon: I.SendIcon },
    { key: textKey("archive"), ref: { kind: "role", role: "archive" }, icon: I.ArchiveIcon },
    { key: textKey("junk"), ref: { kind: "role", role: "junk" }, icon: I.JunkIcon },
    { key: textKey("trash"), ref: { kind: "role", role: "trash" }, icon: I.TrashIcon },
  ];
  return (
    <aside class="pane sidebar">
      <div class="pane-top" data-drag-region="">
        <button class="icon-btn" data-tip={t("hideSidebar")} aria-label={t("hideSidebar")} onClick={() => shell.toggleSidebar()}>
          <I.SidebarIcon />
        </button>
        <span class="grow" data-drag-region="" />
        <button class="icon-btn" data-tip={t("compose")} aria-label={t("compose")} onClick={() => views.composeNew()}>
          <I.ComposeIcon />
        </button>
      </div>
      <nav class="mailboxes">
        <div class="section-label">{t("unified")}</div>
        {entries.map((e) => (
          <button
            key={e.key}
            class={sameMailbox(state.mailbox, e.ref) ? "mailbox active" : "mailbox"}
            onClick={() => {
              views.showContacts(false);
              shell.selectMailbox(e.ref);
            }}
          >
            <e.icon />
            <span class="mailbox-name">{t(e.key)}</span>
            {!!e.count && <span class="badge">{e.count}</span>}
          </button>
        ))}
      </nav>
      {update && <UpdateCard views={views} info={update} />}
      <div class="sidebar-foot">
        <button class="icon-btn" data-tip={t("toggleTheme")} aria-label={t("toggleTheme")} onClick={() => void shell.toggleTheme(systemDark())}>
          {dark ? <I.SunIcon /> : <I.MoonIcon />}
        </button>
        <button class="icon-btn" data-tip={t("syncNow")} aria-label={t("syncNow")}>
          <I.SyncIcon />
        </button>
        <span class="grow" />
        <button class="icon-btn" data-tip={t("settings")} aria-label={t("settings")} onClick={() => views.openSettings()}>
          <I.SettingsIcon />
        </button>
      </div>
    </aside>
  );
}

const ROLE_TITLES: Record<string, string> = {
  inbox: textKey("allInboxes"),
  drafts: textKey("drafts"),
  sent: textKey("sent"),
  archive: textKey("archive"),
  trash: textKey("trash"),
  junk: textKey("junk"),
};
const KIND_TITLES: Record<string, string> = {
  pinned: textKey("pinned"),
  snoozed: textKey("snoozed"),
  flagged: textKey("flagged"),
  scheduled: textKey("scheduled"),
  everything: textKey("search_results"),
  folder: textKey("customFolders"),
};

function mailboxTitle(ref: MailboxRef): string {
  if (ref.kind === "role") return ROLE_TITLES[ref.role] ?? textKey("allMail");
  return KIND_TITLES[ref.kind] ?? textKey("allMail");
}

function EmptyState(props: { icon: ComponentChildren; title: string; hint: string }) {
  return (
    <div class="empty">
      <div class="empty-icon">{props.icon}</div>
      <div class="empty-title">{props.title}</div>
      <div class="empty-hint">{props.hint}</div>
    </div>
  );
}

function ListPane({ shell, state }: { shell: Shell; state: ShellState }) {
  const { t } = useI18n();
  const searching = state.search.trim() !== "";
  return (
    <section class="pane list">
      <div class="pane-top" data-drag-region="">
        {state.layout.sbHidden && (
          <button class="icon-btn" data-tip={t("showSidebar")} aria-label={t("showSidebar")} onClick={() => shell.toggleSidebar()}>
            <I.SidebarIcon />
          </button>
        )}
        <div class="list-title" data-drag-region="">
          <h1>{t(searching ? "search_results" : mailboxTitle(state.mailbox))}</h1>
          <div class="subtitle">{t("messageCount", { n: state.messageCount })}</div>
        </div>
      </div>
      <label class="search">
        <I.SearchIcon />
        <input
          type="search"
          placeholder={t("searchPlaceholder")}
          value={state.search}
          onInput={(e) => shell.setSearch((e.target as HTMLInputElement).value, state.searchAccount)}
        />
      </label>
      <div class="list-body">
        {state.page.loaded && state.page.items.length === 0 &&
          (searching ? (
            <EmptyState icon={<I.SearchIcon size={28} />} title={t("noSearchResults")} hint={t("noSearchHint")} />
          ) : (
            <EmptyState icon={<I.InboxIcon size={28} />} title={t("inboxZero")} hint={t("inboxZeroHint")} />
          ))}
        {state.page.items.map((m) => (
          <div key={m.id} class="row">
            {typeof m.subject === "string" && m.subject.trim() ? m.subject : t("noSubject")}
          </div>
        ))}
      </div>
    </section>
  );
}

function ReaderPane() {
  const { t } = useI18n();
  return (
    <section class="pane reader">
      <div class="pane-top" data-drag-region="" />
      <EmptyState icon={<I.MailIcon size={32} />} title={t("selectMessage")} hint={t("selectMessageHint")} />
    </section>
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
  const [toasts, setToasts] = useState(shell.toasts.toasts);
  useEffect(() => shell.toasts.subscribe((list) => setToasts(list)), [shell]);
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
