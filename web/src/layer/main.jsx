import { createRoot } from 'react-dom/client';
import { LayerPage } from './LayerPage.jsx';
import './layer.css';

createRoot(document.getElementById('root')).render(<LayerPage />);
