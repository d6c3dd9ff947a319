#!/usr/bin/env node
// Compiles the unit tests (TypeScript) with esbuild into a build folder and runs
// them with node's test runner. Usage: run_unit.mjs <build folder>
import * as esbuild from "esbuild";
import { spawnSync } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const out = resolve(process.argv[2] ?? join(web, ".unit-build"));
const unit = join(web, "tests", "unit");
const entries = readdirSync(unit).filter((f) => f.endsWith(".test.ts")).map((f) => join(unit, f));

rmSync(out, { recursive: true, force: true });
await esbuild.build({
  entryPoints: entries,
  outdir: out,
  outExtension: { ".js": ".mjs" },
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  jsx: "automatic",
  jsxImportSource: "preact",
  packages: "external",
  logLevel: "warning",
});

const files = readdirSync(out).filter((f) => f.endsWith(".mjs")).sort().map((f) => join(out, f));
const run = spawnSync(process.execPath, ["--test", ...files], {
  stdio: "inherit",
  env: { ...process.env, ORVANTA_WEB_SRC: join(web, "src") },
});
process.exit(run.status ?? 1);
