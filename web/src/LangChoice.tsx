// The two-button TR / EN switch of the settings view and the setup guide.
import type { Lang } from './lang';

export function LangChoice({ label, value, names, onChoose }: { label: string; value: Lang; names: readonly [string, string]; onChoose: (lang: Lang) => void }) {
  return (
    <div className="lang-switch" role="group" aria-label={label}>
      {(['tr', 'en'] as const).map((l, i) => (
        <button key={l} type="button" aria-pressed={value === l} className={value === l ? 'active' : ''} onClick={() => onChoose(l)}>
          {names[i]}
        </button>
      ))}
    </div>
  );
}
