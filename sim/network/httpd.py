"""The controller's web server: the files of the default virtual root,
GET and HEAD, with twisted.web."""

import os

from twisted.web import resource, server, static

from settings import within


class VirtualRoot(static.File):
    """A folder of the virtual root. Names match in any case, as on the
    controller; nothing whose links lead out of the root is served, and a
    folder without a start page is not listed."""

    indexNames = ["default.htm", "default.html", "index.htm", "index.html"]

    top = None

    def createSimilarFile(self, path):
        f = super().createSimilarFile(path)
        f.top = self.top or self.path
        return f

    def getChild(self, path, request):
        name = path.decode("utf-8", "replace")
        if name and not os.path.lexists(os.path.join(self.path, name)):
            try:
                lower = name.lower()
                name = next((e for e in sorted(os.listdir(self.path)) if e.lower() == lower), name)
            except OSError:
                pass
        child = super().getChild(name.encode("utf-8"), request)
        if isinstance(child, static.File) and not within(self.top or self.path, child.path):
            return resource.NoResource()
        return child

    def directoryListing(self):
        return resource.ForbiddenResource("Directory browsing is not allowed.")


class Site(server.Site):
    """Knows its open connections, so that stopping the server ends them."""

    def __init__(self, root):
        super().__init__(root)
        self.channels = set()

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
