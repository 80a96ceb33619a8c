import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

function MainWindow() {
  return <h1>Orvek</h1>;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MainWindow />
  </StrictMode>,
);
