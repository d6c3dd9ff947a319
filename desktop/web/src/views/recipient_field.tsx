// A recipient line of the compose window: the addresses as chips, and an input that
// takes an address on Enter, Tab, a comma or leaving it, with suggestions from the
// contacts as the user types.
import { useEffect, useRef, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import { avatarColor, displayName, initials, isAddress, parseAddress, type Address } from "./format";
import * as native from "../generated/commands";

const SUGGEST_MS = 120;

export function RecipientField(props: { label: string; list: Address[]; onChange: (l: Address[]) => void; autoFocus?: boolean }) {
  const { t } = useI18n();
  const [text, setText] = useState("");
  // The suggestions and the text they answer.
  const [answer, setAnswer] = useState<{ q: string; list: Address[] }>({ q: "", list: [] });
  const [hi, setHi] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const asked = useRef("");
  const guard = useRef(false);

  const setSuggestions = (list: Address[], q = "") => setAnswer({ q, list });
  // While a newer text waits for its answer, an older answer shows only what still
  // contains the text: Enter must never take a name the text has moved away from.
  const typed = text.trim();
  const lower = typed.toLowerCase();
  const suggestions =
    answer.q === typed ? answer.list : answer.list.filter((a) => a.email.toLowerCase().includes(lower) || (a.name ?? "").toLowerCase().includes(lower));

  const accept = (raw: string): boolean => {
    const a = parseAddress(raw);
    if (!a || !isAddress(a.email)) return false;
    if (!props.list.some((x) => x.email.toLowerCase() === a.email.toLowerCase())) props.onChange([...props.list, a]);
    setText("");
    setSuggestions([]);
    return true;
  };

  useEffect(() => {
    const q = text.trim();
    if (!q) {
      setSuggestions([]);
      return;
    }
    const timer = setTimeout(() => {
      asked.current = q;
      native.searchContacts({ prefix: q }).then(
        (found) => {
          if (asked.current !== q) return;
          const have = new Set(props.list.map((a) => a.email.toLowerCase()));
          setSuggestions(
            (found ?? []).filter((a) => !have.has(a.email.toLowerCase())),
            q,
          );
          setHi(0);
        },
        () => setSuggestions([]),
      );
    }, SUGGEST_MS);
    return () => clearTimeout(timer);
  }, [text]);

  const pick = (a: Address) => {
    if (!props.list.some((x) => x.email.toLowerCase() === a.email.toLowerCase())) props.onChange([...props.list, a]);
    guard.current = true;
    input.current?.blur();
    setTimeout(() => {
      guard.current = false;
      setText("");
      setSuggestions([]);
      input.current?.focus();
    }, SUGGEST_MS);
  };

  const onKey = (e: KeyboardEvent) => {
    const shown = suggestions.length > 0;
    if ((e.key === "Enter" || e.key === "," || e.key === "Tab") && shown && text.trim() && e.key !== ",") {
      e.preventDefault();
      pick(suggestions[hi] ?? suggestions[0]);
    } else if (e.key === "Enter" || e.key === "Tab") {
      if (text.trim() && accept(text)) e.preventDefault();
    } else if (e.key === "Backspace" && text === "" && props.list.length) {
      props.onChange(props.list.slice(0, -1));
    } else if (e.key === "ArrowDown" && shown) {
      e.preventDefault();
      setHi((hi + 1) % suggestions.length);
    } else if (e.key === "ArrowUp" && shown) {
      e.preventDefault();
      setHi((hi - 1 + suggestions.length) % suggestions.length);
    } else if (e.key === "Escape" && shown) {
      e.stopPropagation();
      setSuggestions([]);
    }
  };

  const onInput = (value: string) => {
    if (guard.current) return;
    const sep = /[,，;；]$/.exec(value);
    if (sep && accept(value.slice(0, -1))) return;
    setText(value);
  };

  return (
    <div class="cw-row cw-recipients">
      <span class="cw-label">{props.label}</span>
      <div class="chips">
        {props.list.map((a) => (
          <span class="chip" key={a.email} data-tip={a.email}>
            {displayName(a)}
            <button class="chip-x" aria-label={`× ${a.email}`} onClick={() => props.onChange(props.list.filter((x) => x !== a))}>
              ×
            </button>
          </span>
        ))}
        <input
          ref={input}
          class="chip-input"
          value={text}
          autoFocus={props.autoFocus}
          placeholder={props.list.length ? "" : t("toPlaceholder")}
          onInput={(e) => onInput((e.target as HTMLInputElement).value)}
          onKeyDown={onKey}
          onBlur={() => {
            if (!guard.current && text.trim()) accept(text);
          }}
        />
      </div>
      {suggestions.length > 0 && (
        <div class="suggestions" role="listbox">
          {suggestions.map((a, i) => (
            <button
              key={a.email}
              class={i === hi ? "suggestion active" : "suggestion"}
              onMouseDown={(e) => {
                if (e.button !== 0) return;
                e.preventDefault();
                pick(a);
              }}
              onClick={(e) => {
                if (e.detail === 0) pick(a);
              }}
            >
              <span class="avatar" style={{ background: avatarColor(a.email) }}>
                {initials(displayName(a))}
              </span>
              {a.name && a.name !== a.email ? (
                <span class="sugg-text">
                  <b>{a.name}</b> <span class="muted">{a.email}</span>
                </span>
              ) : (
                <span class="sugg-text">{a.email}</span>
              )}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
