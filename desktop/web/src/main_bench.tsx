// Entry of the test build: the browser test bench's transport. Never shipped.
import { render } from "preact";
import { setTransport } from "./bridge/bridge";
import { createBenchTransport } from "./bridge/bench_transport";
import type { Settings } from "./shell/settings";
import type { Shell } from "./shell/shell";
import type { Views } from "./views/views_store";
import { Root } from "./ui/app";
import "../styles/app.css";

declare global {
  interface Window {
    // What browser tests use to change settings directly, without the settings dialog.
    orvantaBench?: { patchSettings(patch: Partial<Settings>): Promise<void>; views?: Views };
  }
}

setTransport(createBenchTransport());
render(
  <Root
    onShell={(shell: Shell, views: Views) => {
      window.orvantaBench = { patchSettings: (patch) => shell.patchSettings(patch), views };
    }}
  />,
  document.getElementById("root")!,
);
