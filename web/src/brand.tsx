// Orvek's own pictures, drawn for it (web/public): the logo of the loading
// and sign-in screens and the about card, the eye of the sidebar and the
// dashboard, and the eye's outline and pupil of the emblems.
import { HidingImage } from './match-parts';

export const BRAND_PICTURES = {
  logo: './orvek-logo.svg',
  eye: './orvek-eye.svg',
  eyeOuter: './orvek-eye-outer.svg',
  pupil: './orvek-pupil.svg',
} as const;

export function BrandLogo({ size, className }: { size: number; className?: string }) {
  return <img src={BRAND_PICTURES.logo} alt="ORVEK" width={size} height={size} className={className} />;
}

export function BrandEye({ className }: { className?: string }) {
  return <HidingImage src={BRAND_PICTURES.eye} className={className} />;
}

/** The outer eye with its pupil laid over it. */
export function EyeEmblem({ size = 28 }: { size?: number }) {
  return (
    <span className="eye-emblem" style={{ width: size, height: size }} aria-hidden="true">
      <img src={BRAND_PICTURES.eyeOuter} alt="" />
      <img src={BRAND_PICTURES.pupil} alt="" />
    </span>
  );
}
