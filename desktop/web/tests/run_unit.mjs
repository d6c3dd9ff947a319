#!/usr/bin/env node
// Compiles the unit tests (TypeScript) with esbuild, with the packages they use, into
// a build folder and runs them with node's test runner, with the build's settings
// put in as the bundle has them (build_settings.mjs).
// Usage: run_unit.mjs <build folder> --download-origin <ORVANTA_DOWNLOAD_BASE>
import * as esbuild from "esbuild";
import { spawnSync } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { buildDefines } from "../build_settings.mjs";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const out = resolve(process.argv[2] ?? join(web, ".unit-build"));
const at = process.argv.indexOf("--download-origin");
const downloadOrigin = at >= 0 ? process.argv[at + 1] : undefined;
const define = buildDefines({ downloadOrigin });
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
  // The packages are bundled in too: the build folder may be anywhere, where Node
  // would not find the checkout's node_modules.
  define,
  logLevel: "warning",
});

const files = readdirSync(out).filter((f) => f.endsWith(".mjs")).sort().map((f) => join(out, f));
// Checks of the source tree itself, run as they are: they read src/, not the bundle.
files.push(join(web, "tests", "import_cycles.test.mjs"));
const run = spawnSync(process.execPath, ["--test", ...files], {
  stdio: "inherit",
  env: { ...process.env, ORVANTA_WEB_SRC: join(web, "src"), ORVANTA_DOWNLOAD_BASE: downloadOrigin },
});
process.exit(run.status ?? 1);
