// What the stubs of the outside services share: an HTTP server on a free
// loopback port, the requests it heard, and a stop that ends open
// connections too, so a stub never keeps a test waiting at its end.
import http from 'node:http';

export class LoopbackStub {
  constructor() {
    /** Every request the stub recorded; each has at least `path`. */
    this.requests = [];
    this.server = http.createServer((req, res) => this.answer(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  to(path) {
    return this.requests.filter((r) => r.path === path);
  }

  /** Answers one request; each stub has its own. */
  answer(req, res) {
    res.writeHead(501);
    res.end();
  }
}
