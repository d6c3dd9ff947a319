// What each tab of the settings dialog is handed.
import type { Settings } from "../shell/settings";
import type { Account } from "../shell/types";
import type { Views } from "./views_store";

export interface TabProps {
  views: Views;
  accounts: Account[];
  settings: Settings;
  ok: (text: string) => void;
  fail: (e: unknown) => void;
}
