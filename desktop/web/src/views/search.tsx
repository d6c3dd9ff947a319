// The search box in the list header, its account filter, and the search home
// (recent searches and tips) shown while the query is still incomplete.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import type { Shell, ShellState } from "../shell/shell";
import * as I from "../ui/icons";
import { clearRecent, isIncomplete, readRecent, RECENT_SAVE_MS, saveRecent, TIPS } from "./search_query";

// How long typing rests before the list follows the box.
const SEARCH_TYPING_MS = 120;

const input = () => document.querySelector(".search-box input") as HTMLInputElement | null;

function AccountFilter({ shell, state }: { shell: Shell; state: ShellState }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  // Mail of every account is searched, so every account can be chosen.
  const accounts = state.accounts;
  useLayoutEffect(() => {
    if (!open) return;
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== "Escape") return;
      setOpen(false);
    };
    setTimeout(() => window.addEventListener("click", close), 0);
    window.addEventListener("keydown", close);
    return () => {
      window.removeEventListener("click", close);
      window.removeEventListener("keydown", close);
    };
  }, [open]);
  if (accounts.length < 2) return null;
  const chosen = accounts.find((a) => a.id === state.searchAccount);
  const choose = (id?: string) => {
    shell.setSearch(state.search, id);
    setOpen(false);
  };
  return (
    <span class="acct-filter">
      <button class="chip" aria-label={t("searchAccountLabel")} onMouseDown={(e) => e.preventDefault()} onClick={() => setOpen(!open)}>
        {chosen ? chosen.email : t("searchAllAccounts")}
        <I.ChevronDownIcon size={12} />
      </button>
      {open && (
        <div class="menu acct-menu" role="menu">
          <button role="menuitemradio" aria-checked={!chosen} onMouseDown={(e) => e.preventDefault()} onClick={() => choose(undefined)}>
            {t("searchAllAccounts")}
          </button>
          {accounts.map((a) => (
            <button key={a.id} role="menuitemradio" aria-checked={chosen?.id === a.id} onMouseDown={(e) => e.preventDefault()} onClick={() => choose(a.id)}>
              {a.email}
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

export function SearchBox({ shell, state, onClose }: { shell: Shell; state: ShellState; onClose: () => void }) {
  const { t } = useI18n();
  const ref = useRef<HTMLInputElement>(null);
  // The box takes the focus as it is drawn, in the task of the click or key that
  // opened it: keys typed right after that reach the box, not the list's shortcuts
  // (an effect would wait for the next frame, which a busy computer delays).
  useLayoutEffect(() => ref.current?.focus(), []);
  // A key redraws the box only: the text reaches the shell (and the list) once
  // typing rests for a moment.
  const [text, setText] = useState(state.search);
  const pending = useRef<ReturnType<typeof setTimeout>>();
  const sent = useRef(state.search);
  const push = (value: string) => {
    clearTimeout(pending.current);
    sent.current = value;
    if (value !== shell.state.search) shell.setSearch(value, shell.state.searchAccount);
  };
  // The shell's query changed from elsewhere (a tip, a recent search, clearing).
  // A render drawn before the box's own latest push still carries the query the
  // box sent before: it is no change from elsewhere, and taking it would drop the
  // keys typed since (the effect runs late on a busy machine).
  useEffect(() => {
    if (state.search !== shell.state.search) return;
    if (state.search !== sent.current) {
      clearTimeout(pending.current);
      sent.current = state.search;
      setText(state.search);
    }
  }, [state.search]);
  useEffect(() => () => clearTimeout(pending.current), []);
  // The typed text is kept as a recent search once it rests for a while.
  useEffect(() => {
    const text = state.search.trim();
    if (!text) return;
    const timer = setTimeout(() => saveRecent(text), RECENT_SAVE_MS);
    return () => clearTimeout(timer);
  }, [state.search]);
  const close = () => {
    clearTimeout(pending.current);
    sent.current = "";
    setText("");
    shell.setSearch("", state.searchAccount);
    onClose();
  };
  return (
    <div class="search-box">
      <I.SearchIcon />
      <input
        ref={ref}
        type="text"
        placeholder={t("searchPlaceholder")}
        aria-label={t("search")}
        value={text}
        onInput={(e) => {
          const value = (e.target as HTMLInputElement).value;
          setText(value);
          clearTimeout(pending.current);
          // An emptied box shows the list at once; other text waits for a pause.
          if (value === "") push(value);
          else pending.current = setTimeout(() => push(value), SEARCH_TYPING_MS);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.isComposing) {
            push((e.target as HTMLInputElement).value);
            saveRecent((e.target as HTMLInputElement).value);
          }
          if (e.key === "Escape") {
            e.stopPropagation();
            close();
          }
        }}
        onBlur={() => {
          if ((ref.current?.value ?? "") === "" && shell.state.search === "") onClose();
        }}
      />
      {text !== "" && (
        <button
          class="icon-btn"
          aria-label={t("cancel")}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
          setText("");
          push("");
        }}>
          <I.CloseIcon size={13} />
        </button>
      )}
      {!isIncomplete(state.search) && <AccountFilter shell={shell} state={state} />}
      <button class="link-btn search-close" data-tip={t("searchClose")} data-tip-key="Esc" aria-label={t("searchClose")} onMouseDown={(e) => e.preventDefault()} onClick={close}>
        {t("cancel")}
      </button>
    </div>
  );
}

export function SearchHome({ shell, state }: { shell: Shell; state: ShellState }) {
  const { t } = useI18n();
  const [recent, setRecent] = useState<string[]>(readRecent);
  const tip = (text: string) => {
    shell.setSearch(text, state.searchAccount);
    requestAnimationFrame(() => {
      const el = input();
      if (!el) return;
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    });
  };
  return (
    <div class="list-body search-home" onMouseDown={(e) => e.preventDefault()}>
      <div class="home-head">
        <h3>{t("searchRecent")}</h3>
        <AccountFilter shell={shell} state={state} />
      </div>
      {recent.length === 0 ? (
        <div class="home-empty">{t("searchNoRecent")}</div>
      ) : (
        <>
          <div class="chips">
            {recent.map((r) => (
              <button key={r} class="chip recent" data-tip={r} onClick={() => shell.setSearch(r, state.searchAccount)}>
                <I.SearchIcon size={12} />
                <span>{r}</span>
              </button>
            ))}
          </div>
          <button
            class="link-btn"
            onClick={() => {
              clearRecent();
              setRecent([]);
            }}
          >
            {t("searchClearRecent")}
          </button>
        </>
      )}
      <h3>{t("searchTips")}</h3>
      <div class="tips">
        {TIPS.map((x) => (
          <button key={x.insert} class="tip" onClick={() => tip(x.insert)}>
            <code>{x.shown}</code>
            <span>{t(x.desc)}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
