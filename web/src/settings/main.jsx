import { createRoot } from 'react-dom/client';
import { SettingsPage } from './SettingsPage.jsx';
import './settings.css';

createRoot(document.getElementById('root')).render(<SettingsPage />);
