"""Plays MP4 files in headless Chromium (Debian's) and reports what its
player saw of each: an error, the size, the duration, the frames decoded. The
page and the files are served on 127.0.0.1 only; the page posts its findings
back and Chromium is ended."""

import http.server
import json
import pathlib
import subprocess
import tempfile
import threading
import urllib.parse

CHROMIUM = "/usr/bin/chromium"

PAGE = b"""<!doctype html><video muted playsinline></video><script>
async function play(name) {
  const video = document.querySelector('video');
  video.src = name;
  await new Promise((resolve) => {
    video.onended = resolve;
    video.onerror = resolve;
    video.play().catch(resolve);
  });
  const quality = video.getVideoPlaybackQuality();
  return {
    error: video.error && (video.error.message || String(video.error.code)),
    width: video.videoWidth, height: video.videoHeight, duration: video.duration,
    frames: quality.totalVideoFrames, corrupted: quality.corruptedVideoFrames,
  };
}
(async () => {
  const results = [];
  for (const name of new URLSearchParams(location.search).getAll('file')) results.push(await play(name));
  await fetch('/results', { method: 'POST', body: JSON.stringify(results) });
})();
</script>"""


def play(files, timeout=120):
    """What Chromium's <video> saw of each file (all in one folder)."""
    folder = pathlib.Path(files[0]).parent
    found = {}
    posted = threading.Event()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=str(folder), **kwargs)

        def do_GET(self):
            if self.path.startswith("/page"):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(PAGE)
            else:
                super().do_GET()

        def do_POST(self):
            found["results"] = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            self.send_response(204)
            self.end_headers()
            posted.set()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    query = urllib.parse.urlencode([("file", pathlib.Path(f).name) for f in files])
    with tempfile.TemporaryDirectory() as profile:
        browser = subprocess.Popen(
            [
                CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--autoplay-policy=no-user-gesture-required",
                f"--user-data-dir={profile}", f"http://127.0.0.1:{server.server_address[1]}/page?{query}",
            ],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        try:
            posted.wait(timeout)
        finally:
            browser.kill()
            browser.wait()
            server.shutdown()
            server.server_close()
    return found.get("results")
