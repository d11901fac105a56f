import { createRoot } from 'react-dom/client';
import { LayerPage } from './LayerPage';
import './layer.css';

createRoot(document.getElementById('root')).render(<LayerPage />);
