"""The controller's web server: the files of the default virtual root,
GET and HEAD, with twisted.web."""

import os

from twisted.web import resource, server, static

from settings import within

SERVED_METHODS = (b"GET", b"HEAD")
# Content types by extension, any case. Text a technician opens in the
# browser (logs, settings) is plain text; what is not known is a download.
CONTENT_TYPES = {
    ".txt": "text/plain", ".log": "text/plain", ".ini": "text/plain", ".csv": "text/plain",
    ".htm": "text/html", ".html": "text/html", ".css": "text/css", ".js": "application/javascript",
    ".xml": "text/xml", ".json": "application/json",
    ".gif": "image/gif", ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg",
    ".bmp": "image/bmp", ".ico": "image/x-icon", ".svg": "image/svg+xml",
}
UNKNOWN_TYPE = "application/octet-stream"


def bad_segment(segment):
    """Whether a path segment holds what no file name holds (a NUL or other
    control character)."""
    return any(byte < 0x20 or byte == 0x7F for byte in segment)


class VirtualRoot(static.File):
    """A folder of the virtual root. Names match in any case, as on the
    controller; nothing whose links lead out of the root is served, and a
    folder without a start page is not listed."""

    indexNames = ["default.htm", "default.html", "index.htm", "index.html"]
    contentTypes = CONTENT_TYPES
    # A .gz file is a file to download, not a page sent compressed.
    contentEncodings = {}

    top = None

    def __init__(self, path, defaultType=UNKNOWN_TYPE, *args, **kwargs):
        super().__init__(path, defaultType, *args, **kwargs)

    def createSimilarFile(self, path):
        f = super().createSimilarFile(path)
        f.top = self.top or self.path
        return f

    def entry(self, name):
        """The name of the entry that name means in any case, or name."""
        if name and not os.path.lexists(os.path.join(self.path, name)):
            lower = name.lower()
            try:
                return next((e for e in sorted(os.listdir(self.path)) if e.lower() == lower), name)
            except OSError:
                pass
        return name

    def getChild(self, path, request):
        if bad_segment(path):
            return resource.ErrorPage(400, "Bad Request", "The path holds a control character.")
        try:
            name = path.decode("utf-8")
        except UnicodeDecodeError:
            return self.childNotFound
        if not name and self.isdir():
            index = [self.entry(n) for n in self.indexNames]
            name = next((n for n in index if os.path.isfile(os.path.join(self.path, n))), "")
        child = super().getChild(self.entry(name).encode("utf-8"), request)
        if isinstance(child, static.File) and not within(self.top or self.path, child.path):
            return resource.NoResource()
        return child

    def directoryListing(self):
        return resource.ForbiddenResource("Directory browsing is not allowed.")


class MethodNotAllowed(resource.Resource):
    isLeaf = True

    def render(self, request):
        request.setResponseCode(405)
        request.setHeader(b"allow", b", ".join(SERVED_METHODS))
        request.setHeader(b"content-type", b"text/plain")
        return b"Only GET and HEAD are served.\n"


class Site(server.Site):
    """Knows its open connections, so that stopping the server ends them."""

    def __init__(self, root):
        super().__init__(root)
        self.channels = set()

    def getResourceFor(self, request):
        # Any other method is refused whatever the path names, before the
        # path is looked at.
        if request.method not in SERVED_METHODS:
            return MethodNotAllowed()
        # A backslash separates folders too, as on the controller.
        request.postpath = [part for segment in request.postpath for part in segment.split(b"\\")]
        return super().getResourceFor(request)

    def buildProtocol(self, addr):
        channel = super().buildProtocol(addr)
        site = self
        lost = channel.connectionLost

        def connectionLost(reason):
            site.channels.discard(channel)
            return lost(reason)

        channel.connectionLost = connectionLost
        self.channels.add(channel)
        return channel

    def log(self, request):
        pass


def http_site(drive, settings):
    from settings import controller_path

    if settings.http_root:
        top = controller_path(drive, settings.http_root)
        if os.path.isdir(top) and within(drive, top):
            return Site(VirtualRoot(top))
    return Site(resource.NoResource())
