// What the interface takes from the native build, put into the bundle as
// constants (esbuild's define; src/build_settings.ts reads them):
// - the download site's origin, the build setting ORVANTA_DOWNLOAD_BASE, which
//   the build passes in (--download-origin) and the native update check also
//   forms its addresses from;
// - the prefix of the ids of drafts kept on this machine only and the end of a
//   draft's Message-ID, read from their one definition in the mail core
//   (kLocalDraftPrefix and kDraftMessageIdSuffix in mail-core/model/draft.h);
// - the platform the program is built for, "linux" or "macos" (--platform; the
//   build passes it, and a bundle made without it is for the machine it is made
//   on), which picks the texts that name the platform's own surroundings.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// The mail core's header that defines the draft id prefix and Message-ID suffix.
const DRAFT_HEADER = resolve(here, "..", "..", "mail-core", "model", "draft.h");

// The text of the string constant `name` in the draft header, read once.
let draftHeader;
function coreConstant(name) {
  draftHeader ??= readFileSync(DRAFT_HEADER, "utf8");
  const found = draftHeader.match(new RegExp(`\\b${name}\\s*=\\s*"([^"\\\\]+)"`));
  if (!found) throw new Error(`${name} is not defined in ${DRAFT_HEADER}`);
  return found[1];
}

// The origin of an https download site, as given: "https://host[:port]", no
// path, no trailing slash, no user name.
function downloadOrigin(value) {
  let url;
  try {
    url = new URL(value ?? "");
  } catch {
    url = undefined;
  }
  if (!url || url.protocol !== "https:" || url.origin !== value || url.username || url.password)
    throw new Error(`the download origin must be an https origin without a trailing slash, not ${JSON.stringify(value ?? "")}`);
  return value;
}

// "linux" or "macos"; without a value, the platform of this machine.
function targetPlatform(value) {
  const platform = value ?? (process.platform === "darwin" ? "macos" : "linux");
  if (platform !== "linux" && platform !== "macos")
    throw new Error(`the platform must be linux or macos, not ${JSON.stringify(platform)}`);
  return platform;
}

// The define map for esbuild.
export function buildDefines({ downloadOrigin: origin, platform }) {
  return {
    __ORVANTA_DOWNLOAD_ORIGIN__: JSON.stringify(downloadOrigin(origin)),
    __ORVANTA_PLATFORM__: JSON.stringify(targetPlatform(platform)),
    __ORVANTA_LOCAL_DRAFT_PREFIX__: JSON.stringify(coreConstant("kLocalDraftPrefix")),
    __ORVANTA_DRAFT_MESSAGE_ID_SUFFIX__: JSON.stringify(coreConstant("kDraftMessageIdSuffix")),
  };
}
