import { BrandLogo } from './brand';
import type { Lang } from './lang';
import { shellText } from './shell-texts';

export function LoadingScreen({ lang }: { lang: Lang }) {
  return (
    <div className="loading-screen">
      <BrandLogo size={180} />
      <div className="auth-name">ORVEK</div>
      <p className="loading-tagline">{shellText(lang, 'brandLine')}</p>
      <p className="loading-word">{shellText(lang, 'loading')}</p>
    </div>
  );
}
