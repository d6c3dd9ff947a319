#!/usr/bin/env node
// Builds the web interface into one folder: index.html, assets/index-<hash>.js and
// .css, and the images. --variant ship (the default) uses the desktop transport;
// --variant bench uses the browser test bench's transport and is never shipped.
// --download-origin (required) is the build setting ORVANTA_DOWNLOAD_BASE, and
// --platform (linux or macos) the platform the program is built for (see
// build_settings.mjs). The output is deterministic: the same sources and
// settings give the same bytes.
import * as esbuild from "esbuild";
import { cpSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { basename, dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { buildDefines } from "./build_settings.mjs";

const here = dirname(fileURLToPath(import.meta.url));

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}

const out = resolve(arg("out", join(here, "dist")));
const variant = arg("variant", "ship");
if (variant !== "ship" && variant !== "bench") {
  console.error(`unknown variant ${variant}`);
  process.exit(2);
}
const entry = variant === "ship" ? "src/main.tsx" : "src/main_bench.tsx";
let defines;
try {
  defines = buildDefines({ downloadOrigin: arg("download-origin"), platform: arg("platform") });
} catch (e) {
  console.error(`build: ${e.message}`);
  process.exit(2);
}

// Stale hashed files would be embedded too: start from an empty folder.
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

const result = await esbuild.build({
  absWorkingDir: here,
  entryPoints: [{ in: entry, out: "index" }],
  outdir: out,
  entryNames: "assets/[name]-[hash]",
  assetNames: "assets/[name]-[hash]",
  bundle: true,
  format: "esm",
  minify: true,
  target: ["es2020", "safari15"],
  jsx: "automatic",
  jsxImportSource: "preact",
  define: { "process.env.NODE_ENV": '"production"', ...defines },
  legalComments: "none",
  charset: "utf8",
  metafile: true,
  logLevel: "warning",
});

const outputs = Object.keys(result.metafile.outputs).map((p) => "/" + relative(out, resolve(here, p)));
const script = outputs.find((p) => p.endsWith(".js"));
const style = outputs.find((p) => p.endsWith(".css"));
if (!script || !style) {
  console.error("build: script or style sheet missing from the output");
  process.exit(1);
}

const html = `<!doctype html>
<html lang="zh-CN" data-theme="light">
  <head>
    <meta charset="UTF-8" />
    <link rel="icon" type="image/svg+xml" href="/logo.svg" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <meta name="color-scheme" content="light dark" />
    <title>Orvanta orvanta</title>
    <script type="module" crossorigin src="${script}"></script>
    <link rel="stylesheet" crossorigin href="${style}">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`;
writeFileSync(join(out, "index.html"), html);
cpSync(join(here, "public"), out, { recursive: true });
console.log(`built ${basename(out)} (${variant}): ${script} ${style}`);
