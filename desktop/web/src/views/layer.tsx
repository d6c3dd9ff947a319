// The windows and dialogs of this folder above the workspace, in their stacking
// order: rule and block dialogs, undo bars, compose window, snooze picker,
// settings dialog, add-account wizard.
import { errorText } from "../bridge/bridge";
import { useStore } from "../ui/use_store";
import type { ShellState } from "../shell/shell";
import { BlockDialog } from "./block_dialog";
import { ComposeWindow } from "./compose_window";
import { RuleDialog } from "./rules_tab";
import { SendBars } from "./send_bars";
import { SettingsDialog } from "./settings_dialog";
import { SnoozePicker } from "./snooze_picker";
import type { Views, ViewsState } from "./views_store";
import { Wizard } from "./wizard";
import type { Commands } from "./commands";
import { Palette, ShortcutsHelp } from "./palette";
import "../../styles/views.css";

export function useViewsState(views: Views): ViewsState {
  return useStore((changed) => views.subscribe(changed), () => views.state, [views]);
}

export function ViewsLayer({ views, shell, commands }: { views: Views; shell: ShellState; commands?: Commands }) {
  const v = useViewsState(views);
  const enabled = shell.accounts.filter((a) => a.enabled);
  const toast = (text: string, kind: "success" | "error") => views.shell.toasts.push(text, kind, undefined, kind === "success" ? 2600 : undefined);
  return (
    <>
      {v.rule && (
        <RuleDialog
          request={v.rule}
          accounts={enabled}
          folders={shell.folders}
          onClose={() => views.closeRule()}
          onDone={() => {
            views.closeRule();
            void views.shell.reloadList();
          }}
          ok={(text) => toast(text, "success")}
          fail={(e) => toast(errorText(e), "error")}
        />
      )}
      {v.block && (
        <BlockDialog
          request={v.block}
          accounts={shell.accounts}
          blockAction={shell.settings.blockAction}
          onClose={() => views.closeBlock()}
          onDone={(ids) => views.blocked(ids)}
          toast={toast}
        />
      )}
      <SendBars views={views} entries={v.undo} />
      {v.compose && <ComposeWindow key={v.composeSeq} views={views} request={v.compose} accounts={shell.accounts} />}
      {v.snooze && <SnoozePicker views={views} request={v.snooze} />}
      {v.settingsOpen && <SettingsDialog views={views} accounts={shell.accounts} settings={shell.settings} />}
      {v.wizardOpen && <Wizard views={views} />}
      {v.helpOpen && <ShortcutsHelp onClose={() => views.closeHelp()} />}
      {v.paletteOpen && commands && <Palette commands={commands} />}
    </>
  );
}
