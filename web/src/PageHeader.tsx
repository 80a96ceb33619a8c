// The header every page of the main area opens with: eyebrow, title, one line.
export function PageHeader({ eyebrow, title, line }: { eyebrow: string; title: string; line?: string }) {
  return (
    <header className="page-header">
      <p className="eyebrow">{eyebrow}</p>
      <h1 className="view-title">{title}</h1>
      {line ? <p className="view-line">{line}</p> : null}
    </header>
  );
}
