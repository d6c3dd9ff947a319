// Small controls the dialogs share: a segmented choice, an on/off switch, and the
// colours an account can take.
export const ACCOUNT_COLORS = ["#0053CE", "#0EA5A4", "#F59E0B", "#EF4444", "#22C55E", "#3B82F6", "#EC4899", "#64748B"];

export function Segmented<T extends string | number>(props: { value: T; options: Array<[T, string]>; onChange: (v: T) => void }) {
  return (
    <div class="segmented" role="radiogroup">
      {props.options.map(([v, label]) => (
        <button key={String(v)} role="radio" aria-checked={v === props.value} class={v === props.value ? "seg active" : "seg"} onClick={() => props.onChange(v)}>
          {label}
        </button>
      ))}
    </div>
  );
}

export function Switch(props: { on: boolean; label: string; onChange: (v: boolean) => void }) {
  return <button role="switch" aria-checked={props.on} aria-label={props.label} class={props.on ? "switch on" : "switch"} onClick={() => props.onChange(!props.on)} />;
}
