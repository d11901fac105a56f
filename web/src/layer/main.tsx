import { createRoot } from 'react-dom/client';
import { LayerPage } from './LayerPage';
import './layer.css';

const root = document.getElementById('root');
if (!root) throw new Error('The page has no root element.');
createRoot(root).render(<LayerPage />);
