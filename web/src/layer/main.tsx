import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LayerPage } from './LayerPage';
import './layer.css';

// The layer sits on the desktop: a browser menu there would be out of place.
window.addEventListener('contextmenu', (event) => event.preventDefault());

const root = document.getElementById('root');
if (!root) throw new Error('The page has no root element.');
createRoot(root).render(
  <StrictMode>
    <LayerPage />
  </StrictMode>,
);
