// The page's modules import one another without a cycle (import_cycles.mjs).
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { importCycles, importGraph } from "./import_cycles.mjs";

const src = process.env.ORVANTA_WEB_SRC ?? join(resolve(dirname(fileURLToPath(import.meta.url)), ".."), "src");

const named = (folder, cycles) => cycles.map((c) => c.map((f) => relative(folder, f)).join(" "));

test("cycles of type-only imports, re-exports and import types are found", () => {
  const folder = mkdtempSync(join(tmpdir(), "cycles-"));
  try {
    mkdirSync(join(folder, "sub"));
    const files = {
      "a.ts": 'import type { B } from "./sub/b";\nexport const a = 1;',
      "sub/b.ts": 'export { a } from "../a";\nexport type B = number;',
      "c.tsx": 'import { a } from "./a";\nimport { h } from "preact";',
      "d.ts": 'export type X = import("./sub").Y;',
      "sub/index.ts": 'import "../d.js";\nexport type Y = string;',
    };
    for (const [name, text] of Object.entries(files)) writeFileSync(join(folder, name), text);
    assert.deepEqual(named(folder, importCycles(importGraph(folder))).sort(), ["a.ts sub/b.ts", "d.ts sub/index.ts"]);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("no import cycle among the page's modules", () => {
  const cycles = importCycles(importGraph(src)).map((c) => [...c, c[0]].map((f) => relative(src, f)).join(" -> "));
  assert.deepEqual(cycles, []);
});
