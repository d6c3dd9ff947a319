// Settings of the native build, put into the bundle by the bundler
// (build_settings.mjs): the download site the native update check forms its
// addresses from, the prefix that marks the ids of drafts kept on this machine
// only, and the end of a draft's own Message-ID, as the mail core defines them.
declare const __ORVANTA_DOWNLOAD_ORIGIN__: string;
declare const __ORVANTA_LOCAL_DRAFT_PREFIX__: string;
declare const __ORVANTA_DRAFT_MESSAGE_ID_SUFFIX__: string;

export const DOWNLOAD_ORIGIN: string = __ORVANTA_DOWNLOAD_ORIGIN__;
export const LOCAL_DRAFT_PREFIX: string = __ORVANTA_LOCAL_DRAFT_PREFIX__;
// "{draft id}" + this is the Message-ID the program gives a draft.
export const DRAFT_MESSAGE_ID_SUFFIX: string = __ORVANTA_DRAFT_MESSAGE_ID_SUFFIX__;

// Whether a message or thread id stands for a draft kept on this machine only
// (the list shows such drafts like messages under that id).
export const isLocalDraftId = (id: string): boolean => id.startsWith(LOCAL_DRAFT_PREFIX);
