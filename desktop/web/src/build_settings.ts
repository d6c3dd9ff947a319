// Settings of the native build, put into the bundle by the bundler
// (build_settings.mjs): the download site the native update check forms its
// addresses from, the prefix that marks the ids of drafts kept on this machine
// only, and the end of a draft's own Message-ID, as the mail core defines them,
// and the platform the program is built for.
declare const __ORVANTA_DOWNLOAD_ORIGIN__: string;
declare const __ORVANTA_LOCAL_DRAFT_PREFIX__: string;
declare const __ORVANTA_DRAFT_MESSAGE_ID_SUFFIX__: string;
declare const __ORVANTA_PLATFORM__: "linux" | "macos";

export const DOWNLOAD_ORIGIN: string = __ORVANTA_DOWNLOAD_ORIGIN__;
// The platform the program is built for.
export const PLATFORM: "linux" | "macos" = __ORVANTA_PLATFORM__;
// A text that names the platform's own surroundings (the Dock, the menu bar, the
// Keychain on macOS; the taskbar, the tray, the keyring on Linux).
export const onPlatform = (texts: { macos: string; linux: string }): string => texts[PLATFORM];
export const LOCAL_DRAFT_PREFIX: string = __ORVANTA_LOCAL_DRAFT_PREFIX__;
// "{draft id}" + this is the Message-ID the program gives a draft.
export const DRAFT_MESSAGE_ID_SUFFIX: string = __ORVANTA_DRAFT_MESSAGE_ID_SUFFIX__;

// Whether a message or thread id stands for a draft kept on this machine only
// (the list shows such drafts like messages under that id).
export const isLocalDraftId = (id: string): boolean => id.startsWith(LOCAL_DRAFT_PREFIX);
