// A page of the browser tests only: the main window's mount around content
// that fails to render on demand, so the error page is reached without a
// fault planted in the product.
import { useState } from 'react';
import { mountMainWindow } from '../../src/mount';

function Crashing(): never {
  throw new Error('render failed on purpose');
}

function Content() {
  const [crash, setCrash] = useState(false);
  return crash ? <Crashing /> : <button onClick={() => setCrash(true)}>crash</button>;
}

mountMainWindow(document.getElementById('root')!, <Content />);
