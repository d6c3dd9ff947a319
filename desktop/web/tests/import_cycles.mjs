#!/usr/bin/env node
// Finds import cycles among the page's modules: reads every .ts/.tsx under a source
// folder, follows its relative imports (`import`, `import type`, `export ... from`,
// `import("...")`, also in type positions) and prints each cycle it finds. A cycle,
// even of type-only imports, means two modules can only be understood together; the
// shared part belongs in a module of its own.
// Usage: import_cycles.mjs [source folder]; exits 1 when there is a cycle.
import ts from "typescript";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const extensions = [".ts", ".tsx"];

function sourceFiles(folder) {
  const files = [];
  for (const name of readdirSync(folder).sort()) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) files.push(...sourceFiles(path));
    else if (extensions.some((e) => name.endsWith(e)) && !name.endsWith(".d.ts")) files.push(path);
  }
  return files;
}

// The module specifiers a file names, wherever they stand.
function specifiers(path) {
  const text = readFileSync(path, "utf8");
  const kind = path.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, false, kind);
  const found = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      if (ts.isStringLiteral(node.moduleSpecifier)) found.push(node.moduleSpecifier.text);
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      const e = node.moduleReference.expression;
      if (ts.isStringLiteral(e)) found.push(e.text);
    } else if (ts.isImportTypeNode(node)) {
      const a = node.argument;
      if (ts.isLiteralTypeNode(a) && ts.isStringLiteral(a.literal)) found.push(a.literal.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [a] = node.arguments;
      if (a && ts.isStringLiteralLike(a)) found.push(a.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

function resolveSpecifier(from, spec, known) {
  if (!spec.startsWith(".")) return undefined; // a package, not one of ours
  const base = resolve(dirname(from), spec);
  const candidates = [base, ...extensions.map((e) => base + e), ...extensions.map((e) => join(base, "index" + e))];
  // "./x.js" written for "./x.ts", as the bundler resolution allows
  if (/\.jsx?$/.test(base)) candidates.push(...extensions.map((e) => base.replace(/\.jsx?$/, e)));
  return candidates.find((c) => known.has(c));
}

// graph: Map<module, Set<module>> of the source folder's relative imports.
export function importGraph(folder) {
  const files = sourceFiles(folder);
  const known = new Set(files);
  const graph = new Map();
  for (const f of files) {
    const to = new Set();
    for (const spec of specifiers(f)) {
      const target = resolveSpecifier(f, spec, known);
      if (target) to.add(target);
      else if (spec.startsWith(".") && !existsSync(resolve(dirname(f), spec)))
        throw new Error(`${relative(folder, f)}: cannot resolve "${spec}"`);
    }
    graph.set(f, to);
  }
  return graph;
}

// Strongly connected components of more than one module, or of one that imports itself.
function tangles(graph) {
  let counter = 0;
  const index = new Map(), low = new Map(), onStack = new Set(), stack = [], out = [];
  const connect = (v) => {
    index.set(v, counter);
    low.set(v, counter++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v)) {
      if (!index.has(w)) {
        connect(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const part = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        part.push(w);
      } while (w !== v);
      if (part.length > 1 || graph.get(v).has(v)) out.push(part.sort());
    }
  };
  for (const v of graph.keys()) if (!index.has(v)) connect(v);
  return out;
}

// The shortest cycle through each module of a tangle, each cycle once: every module
// of a tangle is on a cycle, so this names all the imports that hold it together.
export function importCycles(graph) {
  const cycles = [];
  for (const part of tangles(graph)) {
    const inPart = new Set(part);
    const seen = new Set();
    for (const start of part) {
      const parent = new Map([[start, null]]);
      const queue = [start];
      let end;
      while (queue.length && end === undefined) {
        const v = queue.shift();
        for (const w of graph.get(v)) {
          if (!inPart.has(w)) continue;
          if (w === start) {
            end = v;
            break;
          }
          if (!parent.has(w)) {
            parent.set(w, v);
            queue.push(w);
          }
        }
      }
      const cycle = [];
      for (let v = end; v !== null; v = parent.get(v)) cycle.unshift(v);
      // one rotation of each cycle: the one that starts at its least module
      const least = cycle.indexOf([...cycle].sort()[0]);
      const key = [...cycle.slice(least), ...cycle.slice(0, least)].join(" ");
      if (!seen.has(key)) {
        seen.add(key);
        cycles.push(key.split(" "));
      }
    }
  }
  return cycles;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
  const folder = resolve(process.argv[2] ?? join(web, "src"));
  const cycles = importCycles(importGraph(folder));
  for (const c of cycles) console.log([...c, c[0]].map((f) => relative(folder, f)).join(" -> "));
  if (cycles.length) {
    console.error(`${cycles.length} import cycle(s) in ${folder}`);
    process.exit(1);
  }
  console.log(`no import cycle in ${folder}`);
}
