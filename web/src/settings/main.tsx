import { createRoot } from 'react-dom/client';
import { SettingsPage } from './SettingsPage';
import './settings.css';

const root = document.getElementById('root');
if (!root) throw new Error('The page has no root element.');
createRoot(root).render(<SettingsPage />);
