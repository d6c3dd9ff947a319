import { test } from "node:test";
import assert from "node:assert/strict";
import { errorText, invoke, isTopFrame, listen, setTransport } from "../../src/bridge/bridge";
import { createBenchTransport, EVENTS_PATH, takeFrameToken } from "../../src/bridge/bench_transport";
import { createDesktopTransport } from "../../src/bridge/desktop_transport";
import { createStubTransport } from "../../src/bridge/stub_transport";

test("invoke passes name and arguments, leaving out absent keys; rejections carry the text", async () => {
  const stub = createStubTransport({
    list_folders: (args) => ({ got: args }),
    trash: () => {
      throw "本地数据库错误：disk";
    },
  });
  setTransport(stub);
  assert.deepEqual(await invoke("list_folders", { accountId: undefined, x: 1 }), { got: { x: 1 } });
  assert.deepEqual(await invoke("list_outbox").catch(errorText), "unknown command: list_outbox");
  await assert.rejects(invoke("trash", { messageIds: ["a"] }), (e) => e === "本地数据库错误：disk");
  assert.deepEqual(
    stub.calls.map((c) => c.name),
    ["list_folders", "list_outbox", "trash"],
  );
  assert.equal(stub.calls[1].args, undefined);
});

test("listen delivers events until unlistened", () => {
  const stub = createStubTransport();
  setTransport(stub);
  const got: unknown[] = [];
  const off = listen("mail://blocked", (p) => got.push(p));
  stub.emit("mail://blocked", { count: 2 });
  stub.emit("mail://changed");
  off();
  stub.emit("mail://blocked", { count: 3 });
  assert.deepEqual(got, [{ count: 2 }]);
});

test("errorText turns any rejection into text", () => {
  const rows: Array<[unknown, string]> = [
    ["plain", "plain"],
    [new Error("boom"), "boom"],
    [{ message: "from object" }, "from object"],
    [42, "42"],
  ];
  for (const [value, want] of rows) assert.equal(errorText(value), want);
});

class FakeEventSource {
  listeners = new Map<string, Set<(e: MessageEvent) => void>>();
  constructor(public path: string) {}
  addEventListener(type: string, l: (e: MessageEvent) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(l);
  }
  removeEventListener(type: string, l: (e: MessageEvent) => void) {
    this.listeners.get(type)?.delete(l);
  }
  send(type: string, data: string) {
    for (const l of this.listeners.get(type) ?? []) l({ data } as MessageEvent);
  }
}

function bench(answer: (url: string, body: string) => Response, frameToken?: string) {
  const requests: Array<{ url: string; method?: string; body: string; type?: string; frame?: string }> = [];
  const sources: FakeEventSource[] = [];
  const transport = createBenchTransport({
    fetch: (async (url: string, init: RequestInit) => {
      const body = String(init.body);
      const headers = init.headers as Record<string, string>;
      const frame = headers["x-orvanta-frame"];
      requests.push({ url, method: init.method, body, type: headers["content-type"], ...(frame ? { frame } : {}) });
      return answer(url, body);
    }) as unknown as typeof fetch,
    openEvents: (path) => {
      const s = new FakeEventSource(path);
      sources.push(s);
      return s;
    },
    frameToken,
  });
  return { transport, requests, sources };
}

test("bench transport: POST /ipc/<command> with the JSON arguments, JSON answer", async () => {
  const { transport, requests } = bench((url) =>
    url === "/ipc/get_settings" ? new Response('{"theme":"dark"}') : new Response(""),
  );
  assert.deepEqual(await transport.invoke("get_settings"), { theme: "dark" });
  assert.equal(await transport.invoke("set_menu_state", { hasMessage: true }), null);
  assert.deepEqual(requests, [
    { url: "/ipc/get_settings", method: "POST", body: "{}", type: "application/json" },
    { url: "/ipc/set_menu_state", method: "POST", body: '{"hasMessage":true}', type: "application/json" },
  ]);
});

test("bench transport: a failing status rejects with the error text", async () => {
  const rows: Array<[Response, string]> = [
    [new Response('"没有这个命令：x"', { status: 400 }), "没有这个命令：x"],
    [new Response("permission denied", { status: 403 }), "permission denied"],
    [new Response('{"not":"text"}', { status: 500 }), '{"not":"text"}'],
  ];
  for (const [res, want] of rows) {
    const { transport } = bench(() => res);
    await assert.rejects(transport.invoke("x"), (e) => e === want);
  }
});

test("bench transport: events arrive as named SSE messages on one EventSource", () => {
  const { transport, sources } = bench(() => new Response(""));
  const got: Array<[string, unknown]> = [];
  const offA = transport.listen("mail://new-mail", (p) => got.push(["new-mail", p]));
  const offB = transport.listen("mail://changed", (p) => got.push(["changed", p]));
  const offB2 = transport.listen("mail://changed", (p) => got.push(["changed-2", p]));
  assert.equal(sources.length, 1);
  assert.equal(sources[0].path, EVENTS_PATH);
  sources[0].send("mail://new-mail", '{"accountId":"a1","count":2}');
  sources[0].send("mail://changed", "null");
  offB();
  sources[0].send("mail://changed", "");
  offB2();
  offA();
  sources[0].send("mail://changed", "null");
  sources[0].send("mail://new-mail", "{}");
  assert.deepEqual(got, [
    ["new-mail", { accountId: "a1", count: 2 }],
    ["changed", null],
    ["changed-2", null],
    ["changed-2", null],
  ]);
  assert.equal(sources[0].listeners.get("mail://changed")?.size, 0);
});

test("desktop transport: the native bridge's post with the arguments as JSON text, uploads by address, events through the page hook", async () => {
  const posted: unknown[] = [];
  const fetched: Array<{ url: string; method?: string; body: unknown }> = [];
  const win = {
    __orvantaIpc: {
      post: async (text: string) => {
        const m = JSON.parse(text) as { cmd: string; upload?: unknown };
        posted.push(m);
        if (m.cmd === "bad") throw "参数错误";
        if (m.upload) return { url: "orvanta://localhost/__upload/t1" };
        return { ok: true };
      },
    },
  } as unknown as Window;
  const answers: Response[] = [
    new Response(JSON.stringify("/data/pasted/a.png"), { status: 200 }),
    new Response(JSON.stringify("文件读写失败：disk"), { status: 500 }),
  ];
  const t = createDesktopTransport(win, {
    ipc: win.__orvantaIpc,
    fetch: async (url, init) => {
      fetched.push({ url: String(url), method: init?.method, body: init?.body });
      return answers.shift()!;
    },
  });
  assert.equal(t.desktop, true);
  assert.deepEqual(await t.invoke("get_settings"), { ok: true });
  assert.deepEqual(await t.invoke("set_seen", { messageIds: ["m"], seen: true }), { ok: true });
  await assert.rejects(t.invoke("bad"), (e) => errorText(e) === "参数错误");
  const bytes = new Uint8Array([0, 250, 7]);
  assert.equal(await t.invokeRaw("save_pasted_file", bytes, { "x-filename": "a.png" }), "/data/pasted/a.png");
  await assert.rejects(t.invokeRaw("save_pasted_file", bytes, {}), (e) => e === "文件读写失败：disk");
  assert.deepEqual(posted, [
    { cmd: "get_settings" },
    { cmd: "set_seen", args: JSON.stringify({ messageIds: ["m"], seen: true }) },
    { cmd: "bad" },
    { cmd: "save_pasted_file", upload: { headers: { "x-filename": "a.png" } } },
    { cmd: "save_pasted_file", upload: { headers: {} } },
  ]);
  assert.deepEqual(
    fetched.map((f) => [f.url, f.method, f.body]),
    [
      ["orvanta://localhost/__upload/t1", "POST", bytes],
      ["orvanta://localhost/__upload/t1", "POST", bytes],
    ],
  );
  const got: unknown[] = [];
  const off = t.listen("mail://accounts", (p) => got.push(p));
  win.__orvantaEmit!("mail://accounts", [{ id: "a" }]);
  win.__orvantaEmit!("mail://changed", undefined);
  off();
  win.__orvantaEmit!("mail://accounts", []);
  assert.deepEqual(got, [[{ id: "a" }]]);
  const outside = createDesktopTransport({} as Window);
  await assert.rejects(outside.invoke("get_settings"));
});

test("only the top frame invokes: subframes and about:srcdoc are refused before anything is sent", async () => {
  const top = { location: { href: "http://127.0.0.1:1/" } } as unknown as Window & { top: unknown };
  top.top = top;
  const srcdoc = { top: top, location: { href: "about:srcdoc" } } as unknown as Window;
  const sameOriginChild = { top: top, location: { href: "http://127.0.0.1:1/" } } as unknown as Window;
  const srcdocAsTop = { location: { href: "about:srcdoc" } } as unknown as Window & { top: unknown };
  srcdocAsTop.top = srcdocAsTop;
  const rows: Array<[Window, boolean]> = [
    [top, true],
    [srcdoc, false],
    [sameOriginChild, false],
    [srcdocAsTop, false],
  ];
  for (const [win, want] of rows) assert.equal(isTopFrame(win), want);

  const stub = createStubTransport({ list_accounts: () => [] });
  setTransport(stub);
  const g = globalThis as { window?: unknown };
  g.window = srcdoc;
  try {
    await assert.rejects(invoke("list_accounts"), (e) => e === "Command list_accounts not allowed by ACL");
  } finally {
    delete g.window;
  }
  assert.equal(stub.calls.length, 0);
  assert.deepEqual(await invoke("list_accounts"), []);
});

test("bench transport: the page's frame token goes with every command and the event stream", async () => {
  const removed: string[] = [];
  const doc = {
    querySelector: (sel: string) =>
      sel === 'meta[name="orvanta-frame"]' ? { getAttribute: () => "t0k", remove: () => removed.push(sel) } : null,
  } as unknown as Document;
  assert.equal(takeFrameToken(doc), "t0k");
  assert.equal(removed.length, 1);
  assert.equal(takeFrameToken({ querySelector: () => null } as unknown as Document), null);

  const { transport, requests, sources } = bench(() => new Response("null"), "a b");
  await transport.invoke("list_accounts");
  transport.listen("mail://changed", () => {});
  assert.deepEqual(requests, [{ url: "/ipc/list_accounts", method: "POST", body: "{}", type: "application/json", frame: "a b" }]);
  assert.equal(sources[0].path, `${EVENTS_PATH}?frame=a%20b`);
});

test("bench transport: an upload posts its raw bytes as octet-stream with its own headers and the frame token", async () => {
  const seen: Array<{ url: string; body: unknown; headers: Record<string, string> }> = [];
  const transport = createBenchTransport({
    fetch: (async (url: string, init: RequestInit) => {
      seen.push({ url, body: init.body, headers: init.headers as Record<string, string> });
      return new Response('"/data/pasted/1/a b.txt"');
    }) as unknown as typeof fetch,
    openEvents: (path) => new FakeEventSource(path),
    frameToken: "t0k",
  });
  const bytes = new Uint8Array([1, 2, 3]);
  assert.equal(await transport.invokeRaw("save_pasted_file", bytes, { "x-filename": "a%20b.txt", "content-type": "text/plain" }), "/data/pasted/1/a b.txt");
  assert.equal(seen[0].url, "/ipc/save_pasted_file");
  assert.equal(seen[0].body, bytes);
  assert.deepEqual(seen[0].headers, { "x-filename": "a%20b.txt", "content-type": "application/octet-stream", "x-orvanta-frame": "t0k" });
});
