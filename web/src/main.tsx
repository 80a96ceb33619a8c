import '@fontsource-variable/geist';
import '@fontsource-variable/geist-mono';
import './styles.css';
import { App } from './App';
import { mountMainWindow } from './mount';

mountMainWindow(document.getElementById('root')!, <App />);
