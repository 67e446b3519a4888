# SPDX-License-Identifier: MIT
"""A small client of Chromium's DevTools protocol for the page's tests.

Starts headless Chromium with a profile of its own, talks to it over one
WebSocket (Debian's python3-websocket) with flat sessions, records every event,
and ends the browser by its own process id.
"""

import base64
import http.server
import json
import os
import re
import select
import signal
import subprocess
import threading
import time

import websocket


class ProtocolError(Exception):
    pass


class Chromium:
    def __init__(self, executable, profile_dir, start_timeout=30):
        self.events = []
        self.next_id = 1
        self.process = subprocess.Popen(
            [executable, '--headless', '--no-sandbox', '--remote-debugging-port=0',
             f'--user-data-dir={profile_dir}', '--no-first-run', '--no-default-browser-check',
             '--disable-gpu', '--disable-background-networking', '--disable-component-update',
             '--disable-sync', '--disable-default-apps', '--disable-extensions', '--mute-audio',
             '--window-size=1280,900', '--hide-scrollbars', '--force-device-scale-factor=1',
             'about:blank'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True)
        self.socket = None
        try:
            url = self._listening_url(start_timeout)
            self.socket = websocket.create_connection(url, timeout=start_timeout, suppress_origin=True)
        except BaseException:
            self.close()
            raise

    def _listening_url(self, timeout):
        deadline = time.monotonic() + timeout
        seen = b''
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stderr], [], [], 0.2)
            if ready:
                chunk = os.read(self.process.stderr.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
                match = re.search(rb'DevTools listening on (ws://\S+)', seen)
                if match:
                    # Keep reading its messages away, so that a full pipe never
                    # stops the browser.
                    threading.Thread(target=self._drain, daemon=True).start()
                    return match.group(1).decode()
            if self.process.poll() is not None:
                break
        raise ProtocolError(f'Chromium did not start: {seen.decode(errors="replace")[-2000:]}')

    def _drain(self):
        while os.read(self.process.stderr.fileno(), 65536):
            pass

    def close(self):
        if self.socket is not None:
            try:
                self.socket.close()
            except Exception:
                pass
        if self.process.poll() is None:
            # Chromium's helpers are in its own process group: end that group,
            # which is this process's own id.
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _receive(self, timeout):
        self.socket.settimeout(timeout)
        try:
            message = json.loads(self.socket.recv())
        except websocket.WebSocketTimeoutException:
            return None
        if 'method' in message:
            self.events.append(message)
            if message['method'] == 'Page.javascriptDialogOpening':
                # Recorded for the test to see; dismissed at once, since an
                # open dialog stops the page's scripts.
                self._post('Page.handleJavaScriptDialog', {'accept': False}, message.get('sessionId'))
            elif message['method'] == 'Target.attachedToTarget' and message['params'].get('waitingForDebugger'):
                # A worker, held before its first line: its network and
                # errors are watched from the start, then it runs. Sent in
                # order without waiting, whatever the test is waiting for.
                child = message['params']['sessionId']
                self._post('Network.enable', {}, child)
                self._post('Runtime.enable', {}, child)
                self._post('Runtime.runIfWaitingForDebugger', {}, child)
        return message

    def _post(self, method, params, session):
        ident = self.next_id
        self.next_id += 1
        message = {'id': ident, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        self.socket.send(json.dumps(message))
        return ident

    def send(self, method, params=None, session=None, timeout=60):
        """Sends a command and waits (bounded) for its answer; events that
        arrive meanwhile are recorded."""
        ident = self._post(method, params, session)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            answer = self._receive(max(0.01, deadline - time.monotonic()))
            if answer and answer.get('id') == ident:
                if 'error' in answer:
                    raise ProtocolError(f'{method}: {answer["error"]}')
                return answer.get('result', {})
        raise ProtocolError(f'{method}: no answer in {timeout} s')

    def pump(self, seconds):
        """Records the events that arrive within the next `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self._receive(max(0.01, deadline - time.monotonic()))

    def wait_event(self, method, predicate=lambda params: True, timeout=30, since=0):
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events[since:]:
                if event['method'] == method and predicate(event.get('params', {})):
                    return event['params']
            if time.monotonic() >= deadline:
                raise ProtocolError(f'no {method} in {timeout} s')
            self._receive(min(0.2, max(0.01, deadline - time.monotonic())))


class Page:
    """One tab, with its network, dialogs, console and workers watched."""

    def __init__(self, browser, download_dir):
        self.browser = browser
        target = browser.send('Target.createTarget', {'url': 'about:blank'})['targetId']
        self.session = browser.send('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
        browser.send('Browser.setDownloadBehavior',
                     {'behavior': 'allowAndName', 'downloadPath': download_dir, 'eventsEnabled': True})
        self.download_dir = download_dir
        for domain in ('Page', 'Runtime', 'Network', 'DOM'):
            self.send(f'{domain}.enable')
        # Workers are targets of their own: attach to each before it runs, so
        # that their requests are watched too.
        self.send('Target.setAutoAttach', {'autoAttach': True, 'waitForDebuggerOnStart': True, 'flatten': True})

    def send(self, method, params=None, timeout=60):
        return self.browser.send(method, params, session=self.session, timeout=timeout)

    def evaluate(self, expression, timeout=60):
        result = self.send('Runtime.evaluate', {'expression': expression, 'awaitPromise': True,
                                                'returnByValue': True}, timeout=timeout)
        if 'exceptionDetails' in result:
            raise ProtocolError(f'{expression}: {result["exceptionDetails"]}')
        return result['result'].get('value')

    def wait_for(self, expression, timeout=60, what=None):
        """Waits (bounded) until the expression is true in the page."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() >= deadline:
                raise ProtocolError(f'waited {timeout} s for {what or expression}')
            self.browser.pump(0.1)

    def navigate(self, url, timeout=60):
        since = len(self.browser.events)
        self.send('Page.navigate', {'url': url})
        self.browser.wait_event('Page.loadEventFired', timeout=timeout, since=since)

    def node(self, selector):
        root = self.send('DOM.getDocument', {'depth': 0})['root']['nodeId']
        node = self.send('DOM.querySelector', {'nodeId': root, 'selector': selector})['nodeId']
        if not node:
            raise ProtocolError(f'no {selector} in the page')
        return node

    def set_files(self, selector, paths):
        files = [os.path.abspath(p) for p in paths]
        self.send('DOM.setFileInputFiles', {'nodeId': self.node(selector), 'files': files})

    def click(self, selector):
        self.evaluate(f'document.querySelector({json.dumps(selector)}).click()')

    def key(self, key):
        for kind in ('keyDown', 'keyUp'):
            params = {'type': kind, 'key': key}
            if len(key) == 1:
                params['text'] = key if kind == 'keyDown' else ''
            else:
                params['code'] = key
                params['windowsVirtualKeyCode'] = {'ArrowRight': 39, 'ArrowLeft': 37, 'ArrowUp': 38,
                                                   'ArrowDown': 40, 'Escape': 27}.get(key, 0)
            self.send('Input.dispatchKeyEvent', params)

    def mouse_drag(self, x0, y0, x1, y1):
        self.send('Input.dispatchMouseEvent', {'type': 'mousePressed', 'x': x0, 'y': y0, 'button': 'left',
                                               'buttons': 1, 'clickCount': 1})
        self.send('Input.dispatchMouseEvent', {'type': 'mouseMoved', 'x': (x0 + x1) / 2, 'y': (y0 + y1) / 2,
                                               'button': 'left', 'buttons': 1})
        self.send('Input.dispatchMouseEvent', {'type': 'mouseMoved', 'x': x1, 'y': y1, 'button': 'left',
                                               'buttons': 1})
        self.send('Input.dispatchMouseEvent', {'type': 'mouseReleased', 'x': x1, 'y': y1, 'button': 'left',
                                               'buttons': 0, 'clickCount': 1})

    def drop_files(self, paths, x, y):
        """Drags files from outside the page and drops them at (x, y)."""
        # Chromium takes the paths as they are: relative ones give empty files.
        data = {'items': [], 'files': [os.path.abspath(p) for p in paths], 'dragOperationsMask': 1}
        for kind in ('dragEnter', 'dragOver', 'drop'):
            self.send('Input.dispatchDragEvent', {'type': kind, 'x': x, 'y': y, 'data': data})

    def screenshot(self, path):
        data = self.send('Page.captureScreenshot', {'format': 'png'})['data']
        with open(path, 'wb') as out:
            out.write(base64.b64decode(data))
        return path

    def download(self, start, timeout=60):
        """Runs start() and answers (suggested name, bytes) of the download it
        causes."""
        since = len(self.browser.events)
        start()
        begun = self.browser.wait_event('Browser.downloadWillBegin', timeout=timeout, since=since)
        guid = begun['guid']
        done = self.browser.wait_event('Browser.downloadProgress',
                                       lambda p: p['guid'] == guid and p['state'] in ('completed', 'canceled'),
                                       timeout=timeout, since=since)
        if done['state'] != 'completed':
            raise ProtocolError(f'the download of {begun["suggestedFilename"]} was cancelled')
        with open(os.path.join(self.download_dir, guid), 'rb') as f:
            return begun['suggestedFilename'], f.read()

    def requests(self):
        return [e['params']['request']['url'] for e in self.browser.events
                if e['method'] == 'Network.requestWillBeSent']

    def dialogs(self):
        return [e['params'] for e in self.browser.events if e['method'] == 'Page.javascriptDialogOpening']

    def exceptions(self):
        return [e['params']['exceptionDetails'] for e in self.browser.events
                if e['method'] == 'Runtime.exceptionThrown']


def serve(folder):
    """A static server of the folder on 127.0.0.1 (a port of the system's
    choosing), in a thread of this process; ended by the caller."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                          '.mjs': 'text/javascript', '.js': 'text/javascript'}

        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def log_message(self, *a):
            pass
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
