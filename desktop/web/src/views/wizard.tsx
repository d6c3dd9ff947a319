// The add-account wizard: a chooser, then Google sign-in, the guided road of the
// providers that log in with an authorisation code, or the form for any other server.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText, listen } from "../bridge/bridge";
import { openUrl } from "../bridge/framework";
import { useI18n } from "../i18n/context";
import { hasKey } from "../i18n/i18n";
import type { Account } from "../shell/types";
import * as I from "../ui/icons";
import { initials, isAddress } from "./format";
import type { Views } from "./views_store";
import {
  addAccountArgs,
  CODE_LENGTH,
  CODE_PROVIDERS,
  DEFAULT_IMAP,
  DEFAULT_SMTP,
  isCode,
  normaliseCode,
  portOf,
  providerAddress,
  providerAddressValid,
  stepErrorKey,
  type CodeProvider,
  type ServerConfig,
  type StepName,
  type StepState,
} from "./wizard_model";
import { EVENTS } from "../generated/names";
import * as native from "../generated/commands";
import type { Provider } from "../generated/records";

type Road = "chooser" | "gmail" | "qq" | "163" | "126" | "other";
const DETECT_MS = 250;

interface RoadProps {
  views: Views;
  back: () => void;
  close: () => void;
  done: (a: Account) => void;
}

function useProviderText() {
  const { t } = useI18n();
  return (p: Provider) => {
    const id = p.id.replace(/-/g, "_");
    return {
      name: hasKey(`providerName_${id}`) ? t(`providerName_${id}`) : p.name,
      hint: hasKey(`providerHint_${id}`) ? t(`providerHint_${id}`) : p.authHint,
    };
  };
}

function Head(props: { title: string; back?: () => void; close: () => void }) {
  const { t } = useI18n();
  return (
    <div class="wz-head">
      {props.back && (
        <button class="icon-btn wz-back" aria-label={t("back")} data-tip={t("back")} onClick={props.back}>
          ‹
        </button>
      )}
      <h2>{props.title}</h2>
      <span class="grow" />
      <button class="icon-btn wz-close" aria-label={t("close")} onClick={props.close}>
        <I.CloseIcon />
      </button>
    </div>
  );
}

function InlineError({ text }: { text: string }) {
  return text ? (
    <div class="wz-error" role="alert">
      <I.AlertIcon size={14} /> <span>{text}</span>
    </div>
  ) : null;
}

function GMark() {
  return (
    <span class="gmark" aria-hidden="true">
      <span style={{ color: "#4285F4" }}>G</span>
    </span>
  );
}

function Chooser({ pick, close }: { pick: (r: Road) => void; close: () => void }) {
  const { t } = useI18n();
  // Google sign-in is offered only where this build (or oauth.json) has a client
  // for it; until the answer comes it is not shown.
  const [google, setGoogle] = useState(false);
  useEffect(() => {
    let live = true;
    native.oauthConfigured({ provider: "gmail" }).then(
      (v) => live && setGoogle(v === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const rows: Array<[Road, string, string, preact.JSX.Element]> = [
    ...(google ? [["gmail", "loginWithGoogle", "awGoogleSub", <GMark />] as [Road, string, string, preact.JSX.Element]] : []),
    ["qq", "qqMailChoice", "qqMailChoiceSub", <span class="wz-badge" style={{ background: CODE_PROVIDERS.qq.color }}>Q</span>],
    ["163", "awNetease163", "awNeteaseSub", <span class="wz-badge" style={{ background: CODE_PROVIDERS["163"].color }}>163</span>],
    ["126", "awNetease126", "awNeteaseSub", <span class="wz-badge" style={{ background: CODE_PROVIDERS["126"].color }}>126</span>],
    ["other", "otherMail", "otherMailSub", <I.MailIcon size={24} />],
  ];
  return (
    <>
      <Head title={t("addAccountTitle")} close={close} />
      <p class="muted">{t("awChooserHint")}</p>
      <div class="wz-choices">
        {rows.map(([id, title, sub, icon]) => (
          <button key={id} class="wz-choice" data-road={id} onClick={() => pick(id)}>
            <span class="wz-icon">{icon}</span>
            <span class="wz-choice-text">
              <b>{t(title)}</b>
              <span class="muted">{t(sub)}</span>
            </span>
            <span class="muted">›</span>
          </button>
        ))}
      </div>
      <p class="hint wz-lock">
        <I.LockIcon size={12} /> {t("awLockNote")}
      </p>
    </>
  );
}

function GoogleRoad({ views, back, close, done }: RoadProps) {
  const { t } = useI18n();
  const [configured, setConfigured] = useState<boolean | null>(null);
  const [running, setRunning] = useState(false);
  const [stage, setStage] = useState("waiting");
  const [error, setError] = useState("");
  useEffect(() => {
    native.oauthConfigured({ provider: "gmail" }).then(
      (v) => setConfigured(v === true),
      () => setConfigured(false),
    );
    return listen(EVENTS.oauth, (p) => {
      const s = (p as { stage?: string } | null)?.stage;
      if (s === "waiting" || s === "exchanging") setStage(s);
    });
  }, []);
  const start = async () => {
    setError("");
    setStage("waiting");
    setRunning(true);
    try {
      const account = await native.oauthStart({ provider: "gmail" });
      done(account);
      close();
    } catch (e) {
      setError(errorText(e));
      views.shell.toasts.push(errorText(e), "error");
    } finally {
      setRunning(false);
    }
  };
  return (
    <>
      <Head title={t("loginWithGoogle")} back={back} close={close} />
      <p>{t("gmailOauthIntro")}</p>
      <p class="hint">{t("gmailTestingNote")}</p>
      {configured === false && <InlineError text={t("gmailNotConfigured")} />}
      <InlineError text={error} />
      {running && (
        <div class="wz-progress">
          <span class="spinner" /> {t(stage === "exchanging" ? "oauthExchanging" : "oauthWaiting")}
        </div>
      )}
      <div class="dialog-foot">
        {running ? (
          <button
            class="ghost"
            onClick={() => {
              void native.oauthCancel().catch(() => undefined);
              setRunning(false);
            }}
          >
            {t("cancel")}
          </button>
        ) : (
          <button class="primary wz-google" disabled={configured !== true} onClick={() => void start()}>
            {t("loginWithGoogle")}
          </button>
        )}
      </div>
    </>
  );
}

type Stage = "email" | "window" | "code" | "checking" | "done";
const STEPS: StepName[] = ["imap", "smtp", "folders"];
const idleSteps = (): Record<StepName, StepState> => ({ imap: { status: "idle" }, smtp: { status: "idle" }, folders: { status: "idle" } });

function CodeRoad({ views, back, close, done, provider }: RoadProps & { provider: CodeProvider }) {
  const { t, lang } = useI18n();
  const name = t(provider.nameKey);
  const [stage, setStage] = useState<Stage>("email");
  const [typed, setTyped] = useState("");
  const [editing, setEditing] = useState(false);
  const [code, setCode] = useState("");
  const [fromWindow, setFromWindow] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [steps, setSteps] = useState(idleSteps);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const [added, setAdded] = useState<Account | null>(null);
  const cells = useRef<Array<HTMLInputElement | null>>([]);
  const address = providerAddress(provider, typed);
  const valid = providerAddressValid(provider, address);
  const live = useRef({ stage, address, valid, code });
  live.current = { stage, address, valid, code };

  const checkClipboard = async () => {
    try {
      const found = await native.readClipboardAuthCode();
      if (found && found !== live.current.code) setBanner(found);
    } catch {
      // nothing found
    }
  };

  const check = async (withCode: string) => {
    if (!providerAddressValid(provider, live.current.address)) return;
    const addr = live.current.address;
    setStage("checking");
    setCode(withCode);
    setSteps(idleSteps());
    setError("");
    setRunning(true);
    try {
      const account = await native.testAccountSteps({
        email: addr,
        displayName: addr.split("@")[0],
        username: addr,
        password: withCode,
        imap: provider.imap,
        smtp: provider.smtp,
      });
      setAdded(account);
      setStage("done");
      done(account);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  const openWindow = async () => {
    setFromWindow(false);
    setBanner(null);
    try {
      await native.openAuthWindow({ provider: provider.id, lang });
      setStage("window");
    } catch (e) {
      views.shell.toasts.push(errorText(e), "error");
      setStage("code");
    }
  };

  useEffect(() => {
    const offs = [
      listen(EVENTS.accountStep, (p) => {
        const s = p as { step?: StepName; status?: StepState["status"]; hint?: string; message?: string } | null;
        if (!s?.step || !STEPS.includes(s.step)) return;
        setSteps((old) => ({ ...old, [s.step!]: { status: s.status ?? "idle", hint: s.hint, message: s.message } }));
      }),
      listen(EVENTS.authCode, (p) => {
        const c = p as { provider?: string; code?: string } | null;
        if (c?.provider !== provider.id || typeof c.code !== "string") return;
        const n = normaliseCode(c.code);
        setBanner(null);
        setFromWindow(true);
        setCode(n);
        void check(n);
      }),
      listen(EVENTS.authWindow, (p) => {
        if ((p as { state?: string } | null)?.state === "closed" && live.current.stage === "window") {
          setStage("code");
        }
      }),
    ];
    const focus = () => {
      if (live.current.stage === "window" || live.current.stage === "code") void checkClipboard();
    };
    window.addEventListener("focus", focus);
    return () => {
      for (const off of offs) off();
      window.removeEventListener("focus", focus);
      void native.closeAuthWindow().catch(() => undefined);
    };
  }, []);
  useEffect(() => {
    if (stage === "code") void checkClipboard();
  }, [stage]);

  const setCodeAt = (i: number, text: string) => {
    setFromWindow(false);
    const next = normaliseCode(code.slice(0, i) + text);
    setCode(next);
    cells.current[Math.min(CODE_LENGTH - 1, next.length)]?.focus();
  };

  const stageNo = stage === "email" ? 1 : stage === "window" || stage === "code" ? 2 : 3;
  return (
    <>
      <Head title={stage === "done" ? t("accountAdded") : name} back={stage === "done" ? undefined : back} close={close} />
      {stage !== "done" && (
        <ol class="wz-stages">
          {["awStageEmail", "awStageCode", "awStageCheck"].map((k, i) => (
            <li key={k} class={i + 1 === stageNo ? "current" : i + 1 < stageNo ? "past" : ""}>
              {i + 1 < stageNo ? "✓ " : ""}
              {t(k)}
            </li>
          ))}
        </ol>
      )}
      {stage === "email" && (
        <>
          <p>{t("awIntro", { name })}</p>
          <label class="field">
            <span>{t("awEmailLabel")}</span>
            <input
              class="wz-code-email"
              autoFocus
              value={typed}
              placeholder={t(provider.id === "qq" ? "awEmailPlaceholderQq" : "awEmailPlaceholderNetease")}
              onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => e.key === "Enter" && valid && void openWindow()}
            />
          </label>
          {provider.id === "qq" && <div class="hint">{t("awQqEmailHint")}</div>}
          <div class="dialog-foot">
            <button class="link-btn" onClick={() => setStage("code")}>
              {t("awHaveCode")}
            </button>
            <span class="grow" />
            <button class="primary wz-get-code" disabled={!valid} onClick={() => void openWindow()}>
              {t("awGetCode", { name })}
            </button>
          </div>
        </>
      )}
      {stage === "window" && (
        <div class="wz-window">
          <span class="spinner" />
          <h3>{t("awWindowTitle")}</h3>
          <p class="muted">{t("awWindowBody")}</p>
          <div class="dialog-foot">
            <button class="ghost" onClick={() => void openWindow()}>{t("awReopen")}</button>
            <button
              class="ghost"
              onClick={() => {
                void checkClipboard();
                setStage("code");
              }}
            >
              {t("awCheckClipboard")}
            </button>
          </div>
        </div>
      )}
      {stage === "code" && (
        <>
          {banner && banner !== code && (
            <div class="banner">
              {t("awClipboardFound")}
              <button
                class="primary small"
                onClick={() => {
                  setCode(normaliseCode(banner));
                  setBanner(null);
                }}
              >
                {t("awUse")}
              </button>
            </div>
          )}
          {valid && !editing ? (
            <div class="wz-address">
              {address}{" "}
              <button class="link-btn" onClick={() => setEditing(true)}>
                {t("awEmailEdit")}
              </button>
            </div>
          ) : (
            <label class="field">
              <span>{t("awEmailLabel")}</span>
              <input class="wz-code-email" value={typed} onInput={(e) => setTyped((e.target as HTMLInputElement).value)} />
            </label>
          )}
          <div class="field">
            <span>{t("awCodeLabel")}</span>
            <div class="code-cells">
              {Array.from({ length: CODE_LENGTH }, (_, i) => (
                <input
                  key={i}
                  ref={(el) => {
                    cells.current[i] = el;
                  }}
                  class={i % 4 === 3 && i < 15 ? "cell group-end" : "cell"}
                  value={code[i] ?? ""}
                  autoFocus={i === 0}
                  onFocus={(e) => (e.target as HTMLInputElement).select()}
                  onInput={(e) => setCodeAt(i, (e.target as HTMLInputElement).value)}
                  onKeyDown={(e) => {
                    if (e.key === "Backspace" && !code[i] && i > 0) {
                      e.preventDefault();
                      setCode(code.slice(0, i - 1));
                      cells.current[i - 1]?.focus();
                    } else if (e.key === "ArrowLeft" && i > 0) cells.current[i - 1]?.focus();
                    else if (e.key === "ArrowRight" && i < CODE_LENGTH - 1) cells.current[i + 1]?.focus();
                  }}
                />
              ))}
            </div>
            {fromWindow && <div class="ok-text">✓ {t("awFromWindow")}</div>}
            <div class="hint">{t("awCodeHelp")}</div>
            <div class="hint">{t("awNoWindowCode")}</div>
          </div>
          <div class="dialog-foot">
            <button class="ghost" onClick={() => void openWindow()}>{t("awReopen")}</button>
            <button class="ghost" onClick={() => void checkClipboard()}>{t("awCheckClipboard")}</button>
            <span class="grow" />
            <button class="primary wz-start-check" disabled={!isCode(code) || !valid} onClick={() => void check(code)}>
              {t("awStartCheck")}
            </button>
          </div>
        </>
      )}
      {stage === "checking" && (
        <>
          <h3>{t("awChecklist")}</h3>
          <ul class="wz-steps">
            {STEPS.map((s) => {
              const st = steps[s];
              return (
                <li key={s} class={`step step-${st.status}`} data-step={s}>
                  {st.status === "running" ? <span class="spinner" /> : st.status === "ok" ? "✓" : st.status === "failed" ? "✕" : "•"}{" "}
                  {s === "imap" ? t("awStepImap", { host: provider.imap.host }) : s === "smtp" ? t("awStepSmtp", { host: provider.smtp.host }) : t("awStepFolders")}
                </li>
              );
            })}
          </ul>
          {!running && (STEPS.some((s) => steps[s].status === "failed") || error) && (
            <div class="error-box">
              <div class="wz-error-text">{t(stepErrorKey(steps))}</div>
              <div class="dialog-foot">
                {stepErrorKey(steps) === "awErrAuth" && <button class="ghost" onClick={() => void openWindow()}>{t("awRegenerate")}</button>}
                {stepErrorKey(steps) === "awErrImapOff" && <button class="ghost" onClick={() => void openWindow()}>{t("awReopenSettings")}</button>}
                <button class="ghost" onClick={() => setStage("code")}>{t("awEditCode")}</button>
                <button class="primary" onClick={() => void check(code)}>{t("awRetry")}</button>
              </div>
            </div>
          )}
        </>
      )}
      {stage === "done" && added && (
        <div class="wz-done">
          <span class="avatar big" style={{ background: typeof added.color === "string" ? added.color : provider.color }}>
            {/[A-Za-z\u4e00-\u9fff]/.test(added.displayName ?? "") ? initials(added.displayName) : <I.MailIcon />}
          </span>
          <h3>{t("awAddedTo", { email: added.email })}</h3>
          <p class="muted">{t("awDoneHint")}</p>
          <button class="primary" onClick={close}>{t("awStartUsing")}</button>
        </div>
      )}
    </>
  );
}

function ServerFields(props: { label: string; portLabel: string; value: ServerConfig; onChange: (v: ServerConfig) => void; cls: string }) {
  const { t } = useI18n();
  const v = props.value;
  return (
    <div class={`server-fields ${props.cls}`}>
      <label class="field grow">
        <span>{props.label}</span>
        <input class="host" value={v.host} onInput={(e) => props.onChange({ ...v, host: (e.target as HTMLInputElement).value })} />
      </label>
      <label class="field port">
        <span>{props.portLabel}</span>
        <input class="port" inputMode="numeric" value={String(v.port)} onInput={(e) => props.onChange({ ...v, port: portOf((e.target as HTMLInputElement).value) })} />
      </label>
      <label class="field">
        <span>{t("security")}</span>
        <select class="security" value={v.security} onChange={(e) => props.onChange({ ...v, security: (e.target as HTMLSelectElement).value as ServerConfig["security"] })}>
          <option value="tls">{t("secTls")}</option>
          <option value="starttls">{t("secStarttls")}</option>
          <option value="none">{t("secNone")}</option>
        </select>
      </label>
      {v.security === "none" && <div class="warn sec-none">{t("secNoneWarning")}</div>}
    </div>
  );
}

function OtherRoad({ views, close, done }: RoadProps) {
  const { t } = useI18n();
  const text = useProviderText();
  const [step, setStep] = useState<1 | 2 | 3>(1);
  const [providers, setProviders] = useState<Provider[]>([]);
  const [email, setEmail] = useState("");
  const [provider, setProvider] = useState<Provider | null>(null);
  const [detecting, setDetecting] = useState(false);
  const [manual, setManual] = useState(false);
  const [imap, setImap] = useState<ServerConfig>(DEFAULT_IMAP);
  const [smtp, setSmtp] = useState<ServerConfig>(DEFAULT_SMTP);
  const [password, setPassword] = useState("");
  const [name, setName] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const valid = isAddress(email.trim());

  useEffect(() => {
    native.listProviders().then((p) => setProviders(p ?? []), () => setProviders([]));
  }, []);
  useEffect(() => {
    if (!valid) {
      setProvider(null);
      return;
    }
    const timer = setTimeout(() => {
      setDetecting(true);
      native.detectProvider({ email: email.trim() }).then(
        (p) => {
          setDetecting(false);
          setProvider(p ?? null);
          if (p) {
            setImap(p.imap);
            setSmtp(p.smtp);
            setManual(false);
          } else setManual(true);
        },
        () => {
          setDetecting(false);
          setProvider(null);
        },
      );
    }, DETECT_MS);
    return () => clearTimeout(timer);
  }, [email]);

  const canNext = valid && (!!provider || (imap.host.trim() !== "" && smtp.host.trim() !== ""));
  const canAdd = password.trim() !== "" && !running;
  const add = async () => {
    if (!canAdd) return;
    setRunning(true);
    setError("");
    try {
      const account = await native.addAccount(addAccountArgs(email, name, password, imap, smtp));
      setStep(3);
      done(account);
    } catch (e) {
      setError(errorText(e));
      views.shell.toasts.push(errorText(e), "error");
    } finally {
      setRunning(false);
    }
  };
  const help = provider?.helpUrl && (
    <button class="link-btn" onClick={() => void openUrl(provider.helpUrl!).catch(() => undefined)}>
      {t("openHelpPage")} ↗
    </button>
  );

  return (
    <>
      <Head title={t("addAccountTitle")} close={close} />
      <ol class="wz-stages">
        {["stepEmail", "stepPassword", "stepTesting"].map((k, i) => (
          <li key={k} class={i + 1 === step ? "current" : i + 1 < step ? "past" : ""}>
            {i + 1 < step ? "✓ " : ""}
            {t(k)}
          </li>
        ))}
      </ol>
      {step === 1 && (
        <>
          <label class="field">
            <span>{t("stepEmail")}</span>
            <input
              class="wz-email"
              type="email"
              autoFocus
              placeholder={t("emailPlaceholder")}
              value={email}
              onInput={(e) => setEmail((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => e.key === "Enter" && canNext && setStep(2)}
            />
          </label>
          <div class="wz-detect">
            {detecting ? "…" : provider ? <span class="badge-ok">{t("providerDetected", { p: text(provider).name })}</span> : valid ? <span class="muted">{t("providerUnknown")}</span> : null}
          </div>
          {provider && (
            <div class="info-box">
              <b>{t("authCodeTitle")}</b>
              <p>{text(provider).hint}</p>
              <p class="hint">{t("authCodeHelp")}</p>
              {help}
            </div>
          )}
          <div class="wz-manual">
            <button class="link-btn" onClick={() => setManual(!manual)}>
              {t("manualServer")}
            </button>
            <select
              class="wz-pick"
              aria-label={t("pickProvider")}
              value={provider?.id ?? ""}
              onChange={(e) => {
                const p = providers.find((x) => x.id === (e.target as HTMLSelectElement).value);
                if (!p) return;
                setProvider(p);
                setImap(p.imap);
                setSmtp(p.smtp);
              }}
            >
              <option value="">{t("pickProvider")}</option>
              {providers.map((p) => (
                <option key={p.id} value={p.id}>
                  {text(p).name}
                </option>
              ))}
            </select>
          </div>
          {manual && (
            <>
              <ServerFields cls="imap" label={t("imapHost")} portLabel={t("imapPort")} value={imap} onChange={setImap} />
              <ServerFields cls="smtp" label={t("smtpHost")} portLabel={t("smtpPort")} value={smtp} onChange={setSmtp} />
            </>
          )}
          <div class="dialog-foot">
            <button class="ghost" onClick={close}>
              {t("cancel")}
            </button>
            <button class="primary wz-next" disabled={!canNext} onClick={() => setStep(2)}>
              {t("next")}
            </button>
          </div>
        </>
      )}
      {step === 2 && (
        <>
          <div class="wz-address">{email.trim()}</div>
          <label class="field">
            <span>{t("stepPassword")}</span>
            <input
              class="wz-password"
              type="password"
              autoFocus
              autoComplete="new-password"
              placeholder={t("passwordPlaceholder")}
              value={password}
              onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => e.key === "Enter" && void add()}
            />
          </label>
          <label class="field">
            <span>{t("accountDisplayName")}</span>
            <input class="wz-name" placeholder={t("displayNamePlaceholder")} value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
          </label>
          {provider?.helpUrl && (
            <p class="hint">
              {text(provider).hint} {help}
            </p>
          )}
          <InlineError text={error} />
          <div class="dialog-foot">
            {running && (
              <span class="wz-progress">
                <span class="spinner" /> {t("testing")}
              </span>
            )}
            <span class="grow" />
            <button
              class="ghost"
              disabled={running}
              onClick={() => {
                // The error belonged to the address and password just tried.
                setError("");
                setStep(1);
              }}
            >
              {t("back")}
            </button>
            <button class="primary wz-add" disabled={!canAdd} onClick={() => void add()}>
              {t("addAccount")}
            </button>
          </div>
        </>
      )}
      {step === 3 && (
        <div class="wz-done">
          <span class="big-tick">✓</span>
          <h3>{t("accountAdded")}</h3>
          <p class="muted">{t("testOk")}</p>
          <button class="primary wz-finish" onClick={close}>
            {t("finish")}
          </button>
        </div>
      )}
    </>
  );
}

export function Wizard({ views }: { views: Views }) {
  const [road, setRoad] = useState<Road>("chooser");
  const close = () => views.closeWizard();
  useLayoutEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && close();
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, []);
  const props: RoadProps = { views, back: () => setRoad("chooser"), close, done: () => views.wizardDone() };
  return (
    <div class="overlay wizard-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div class="dialog wizard" role="dialog" data-road={road}>
        {road === "chooser" && <Chooser pick={setRoad} close={close} />}
        {road === "gmail" && <GoogleRoad {...props} />}
        {(road === "qq" || road === "163" || road === "126") && <CodeRoad key={road} {...props} provider={CODE_PROVIDERS[road]} />}
        {road === "other" && <OtherRoad {...props} />}
      </div>
    </div>
  );
}
