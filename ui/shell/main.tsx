import { render } from 'preact';
import './fonts.css';
import { MainView } from './MainView';

render(<MainView />, document.getElementById('root')!);
