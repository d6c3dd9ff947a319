// The round avatar of an address: the sender's site icon when the setting asks for
// it and one is found, else the initials on the address's colour.
import { useEffect, useState } from "preact/hooks";
import { avatarColor, displayName, initials, type Address } from "./format";
import * as native from "../generated/commands";

// The provider's system sender that has a built-in image.
export const SYSTEM_SENDER = "10000@qq.com";
const iconCache = new Map<string, Promise<string | null>>();

// One get_sender_icon per domain for the page's lifetime; a failure counts as no icon.
export function senderIcon(domain: string): Promise<string | null> {
  let p = iconCache.get(domain);
  if (!p) {
    p = native.getSenderIcon({ domain }).then(
      (v) => (typeof v === "string" && v ? v : null),
      () => null,
    );
    iconCache.set(domain, p);
  }
  return p;
}

function useSenderImage(email: string, on: boolean): string | null {
  const [img, setImg] = useState<string | null>(null);
  useEffect(() => {
    setImg(null);
    if (!on) return;
    const addr = email.trim().toLowerCase();
    if (addr === SYSTEM_SENDER) return setImg("/providers/qqmail.png");
    const at = addr.lastIndexOf("@");
    const domain = at >= 0 ? addr.slice(at + 1).trim() : "";
    if (!domain) return;
    let live = true;
    void senderIcon(domain).then((v) => live && setImg(v));
    return () => {
      live = false;
    };
  }, [email, on]);
  return img;
}

export function Avatar({ addr, size = 34, icons = false }: { addr?: Address; size?: number; icons?: boolean }) {
  const email = addr?.email ?? "";
  const img = useSenderImage(email, icons);
  const [failed, setFailed] = useState<string | null>(null);
  const box = { width: `${size}px`, height: `${size}px` };
  if (img && failed !== img) {
    return <img class="avatar avatar-img" src={img} alt="" style={box} onError={() => setFailed(img)} />;
  }
  return (
    <span class="avatar" style={{ background: avatarColor(email), ...box }}>
      {initials(displayName(addr))}
    </span>
  );
}
