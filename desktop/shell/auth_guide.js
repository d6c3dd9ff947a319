(() => {
  if (window.__orvantaAuthGuide) return;
  window.__orvantaAuthGuide = true;
  const CFG = __AUTH_CONFIG__;
  const T = CFG.t;
  const STEPS = T.steps;
  const CODE_RE = /^[a-z]{16}$/;
  let sent = false;
  let autoJumped = false;
  let currentStep = 0;
  let bar = null;

  const STYLE = `:host{all:initial}
.bar{display:flex;align-items:center;height:44px;padding:0 16px;gap:14px;box-sizing:border-box;
background:#1f2124;color:#fdfdfd;border-bottom:1px solid #3d4043;font:13px/1.3 system-ui,-apple-system,
"PingFang SC","Helvetica Neue",sans-serif}
.brand{font-weight:600;white-space:nowrap}
.steps{display:flex;align-items:center;gap:8px;white-space:nowrap}
.step{display:flex;align-items:center;gap:6px;color:#858c97}
.badge{display:inline-flex;align-items:center;justify-content:center;width:18px;height:18px;
border-radius:50%;border:1px solid #4a4e53;font-size:11px;font-weight:600;box-sizing:border-box}
.step.on{color:#fdfdfd}.step.on .badge{background:#0053ce;border-color:#0053ce;color:#fff}
.step.done{color:#aeb8c5}.step.done .badge{background:#16a34a;border-color:#16a34a;color:#fff}
.line{width:22px;height:1px;background:#4a4e53}
.msg{flex:1;min-width:0;color:#aeb8c5;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
button{height:26px;font-size:12px;padding:0 10px;border-radius:6px;border:1px solid #4a4e53;
background:#303237;color:#fdfdfd;cursor:pointer}button:hover{background:#3a3d43}`;

  function ensureBar() {
    if (document.getElementById("__orvanta_guide")) return;
    const host = document.createElement("div");
    host.id = "__orvanta_guide";
    host.style.cssText = "position:fixed;top:0;left:0;right:0;height:44px;z-index:2147483647";
    const root = host.attachShadow({ mode: "open" });
    root.innerHTML = `<style>${STYLE}</style><div class="bar" role="status">` +
      `<span class="brand">${T.brand}</span><span class="steps"></span>` +
      `<span class="msg"></span><button hidden>${T.goSettings}</button></div>`;
    root.querySelector("button").addEventListener("click", () => {
      autoJumped = false;
      tryJumpToSettings(true);
    });
    bar = root;
    document.documentElement.appendChild(host);
    if (document.body) document.body.style.marginTop = "44px";
    renderSteps();
  }

  function setMsg(text, showButton) {
    if (!bar) return;
    bar.querySelector(".msg").textContent = text;
    bar.querySelector("button").hidden = !showButton;
  }

  function renderSteps() {
    if (!bar) return;
    bar.querySelector(".steps").innerHTML = STEPS.map((label, i) => {
      const state = i === currentStep ? "on" : i < currentStep ? "done" : "";
      const badge = state === "done" ? "✓" : String(i + 1);
      return (i > 0 ? '<span class="line"></span>' : "") +
        `<span class="step ${state}"><span class="badge">${badge}</span>${label}</span>`;
    }).join("");
  }

  function bodyText() {
    return (document.body && document.body.innerText) || "";
  }

  function loggedIn() {
    const text = bodyText();
    return /[?&]sid=/.test(location.href) || text.includes("退出登录") || text.includes("写信");
  }

  function tryJumpToSettings(manual) {
    for (const el of document.querySelectorAll("a, button, span, div")) {
      if (el.children.length === 0 && el.textContent.trim() === "设置") {
        el.click();
        return true;
      }
    }
    if (manual) setMsg(T.noSettings, false);
    return false;
  }

  function findCode() {
    const candidates = document.querySelectorAll("span, div, p, b, strong, td, input, textarea, code");
    for (const el of candidates) {
      if (el.children.length > 0) continue;
      const text = (el.tagName === "INPUT" ? el.value : el.textContent).trim();
      if (!CODE_RE.test(text)) continue;
      let near = el;
      for (let i = 0; i < 4 && near; i++, near = near.parentElement) {
        if ((near.textContent || "").includes("授权码")) return text;
      }
    }
    return null;
  }

  function sendCode(code) {
    if (sent) return;
    sent = true;
    const ipc = window.__orvantaIpc;
    if (!ipc || typeof ipc.post !== "function") {
      setMsg(T.noBridge, false);
      sent = false;
      return;
    }
    setMsg(T.found, false);
    ipc.post(JSON.stringify({ cmd: "submit_auth_code", args: JSON.stringify({ code }) }))
      .catch(() => {
        sent = false;
        setMsg(T.sendFail, false);
      });
  }

  function tick() {
    ensureBar();
    const text = bodyText();
    let message;
    if (!loggedIn()) {
      currentStep = 0;
      message = T.loginHint;
    } else if ((text.includes("IMAP") || text.includes("POP3") || text.includes("SMTP")) &&
               text.includes("服务") && !text.includes("授权码")) {
      currentStep = 1;
      message = T.serviceHint;
    } else {
      currentStep = 2;
      message = T.codeHint;
    }
    setMsg(message, false);
    renderSteps();
    if (loggedIn() && !autoJumped && !text.includes("授权码")) {
      autoJumped = true;
      if (!tryJumpToSettings(false)) setMsg(T.manualPath, true);
    }
    const code = findCode();
    if (code) sendCode(code);
    // How often this page was looked at for a code, in the guide's own world.
    window.__orvantaAuthGuideScans = (window.__orvantaAuthGuideScans || 0) + 1;
  }

  function start() {
    ensureBar();
    tick();
    setInterval(tick, 1000);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
