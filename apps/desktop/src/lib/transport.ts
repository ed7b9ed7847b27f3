// The one way the interface reaches the core and the window shell.
//
// Two carriers implement it. In the window, the shell's script-message handler
// "orvanel" takes each call as the JSON text {"cmd", "args"} and replies with
// {"ok": value} or {"err": value}; the shell delivers events by calling
// window.__orvanel_event(name, payload) in the order they were emitted. Served by
// the loopback bridge, calls are `POST /invoke/NAME` with the token of the page's
// address and events come from the stream `GET /events`.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  readonly kind: 'window' | 'loopback';
  invoke(name: string, args?: unknown): Promise<unknown>;
  listen(name: string, handler: EventHandler): Promise<Unlisten>;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __orvanel_event?: (name: string, payload: unknown) => void;
  }
}

type Answer = { ok: unknown } | { err: unknown };

function settle(answer: Answer): unknown {
  if ('ok' in answer) return answer.ok;
  throw answer.err;
}

class Listeners {
  private byName = new Map<string, Set<EventHandler>>();

  add(name: string, handler: EventHandler): Unlisten {
    let set = this.byName.get(name);
    if (!set) this.byName.set(name, (set = new Set()));
    set.add(handler);
    return () => void this.byName.get(name)?.delete(handler);
  }

  has(name: string): boolean {
    return (this.byName.get(name)?.size ?? 0) > 0;
  }

  emit(name: string, payload: unknown): void {
    for (const handler of [...(this.byName.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }
}

export class WindowTransport implements Transport {
  readonly kind = 'window';
  private listeners = new Listeners();

  constructor(private handler: MessageHandler) {
    window.__orvanel_event = (name, payload) => this.listeners.emit(name, payload);
  }

  async invoke(name: string, args: unknown = {}): Promise<unknown> {
    const raw = await this.handler.postMessage(JSON.stringify({ cmd: name, args }));
    return settle(JSON.parse(String(raw)) as Answer);
  }

  // The shell is told which events the page listens to (it offers the window's
  // close request to the page only while someone listens for it).
  async listen(name: string, handler: EventHandler): Promise<Unlisten> {
    if (!this.listeners.has(name)) await this.invoke('plugin:event|listen', { event: name });
    const off = this.listeners.add(name, handler);
    return () => {
      off();
      if (!this.listeners.has(name)) this.invoke('plugin:event|unlisten', { event: name }).catch(() => {});
    };
  }
}

export class LoopbackTransport implements Transport {
  readonly kind = 'loopback';
  private listeners = new Listeners();
  private stream: EventSource | null = null;
  private streamed = new Set<string>();

  constructor(private token: string) {}

  async invoke(name: string, args: unknown = {}): Promise<unknown> {
    const response = await fetch('/invoke/' + encodeURIComponent(name), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + this.token },
      body: JSON.stringify(args ?? {})
    });
    if (!response.ok) throw `bridge answered HTTP ${response.status}`;
    return settle((await response.json()) as Answer);
  }

  async listen(name: string, handler: EventHandler): Promise<Unlisten> {
    if (!this.stream) {
      this.stream = new EventSource('/events?token=' + encodeURIComponent(this.token));
      await new Promise<void>((resolve) => {
        const done = () => resolve();
        this.stream!.addEventListener('open', done, { once: true });
        this.stream!.addEventListener('error', done, { once: true });
      });
    }
    if (!this.streamed.has(name)) {
      this.streamed.add(name);
      this.stream.addEventListener(name, (e) => {
        const data = (e as MessageEvent<string>).data;
        this.listeners.emit(name, data === '' ? null : JSON.parse(data));
      });
    }
    return this.listeners.add(name, handler);
  }
}

const TOKEN_KEY = 'orvanel:token';

// The token of the loopback bridge: from the page's address (kept for later
// addresses of the same tab), else the one seen earlier in this tab.
export function bridgeToken(): string | null {
  const fromUrl = new URLSearchParams(window.location.search).get('token');
  try {
    if (fromUrl) sessionStorage.setItem(TOKEN_KEY, fromUrl);
    return fromUrl ?? sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return fromUrl;
  }
}

let chosen: Transport | null = null;

export function transport(): Transport {
  if (chosen) return chosen;
  const handler = window.webkit?.messageHandlers?.orvanel;
  if (handler) return (chosen = new WindowTransport(handler));
  const token = bridgeToken();
  if (token) return (chosen = new LoopbackTransport(token));
  throw new Error('no command bridge: open the interface in the Orvanel window or at the address orvanel-bridge prints');
}

// For tests: use this transport from now on.
export function useTransport(t: Transport | null): void {
  chosen = t;
}
