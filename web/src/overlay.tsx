import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

function OverlayPage() {
  return <div className="overlay">Orvek Overlay</div>;
}

createRoot(document.getElementById('overlay-root')!).render(
  <StrictMode>
    <OverlayPage />
  </StrictMode>,
);
