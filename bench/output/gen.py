#!/usr/bin/env python3
"""Writes a JSON:API collection document of about the given size (MB)."""
import json
import random
import sys

def main():
    path = sys.argv[1]
    target = int(float(sys.argv[2] if len(sys.argv) > 2 else "50") * 1024 * 1024)
    rnd = random.Random(42)
    with open(path, "w") as f:
        f.write('{"data":[')
        size, i = 0, 0
        while size < target:
            ws = {
                "id": "ws-%016x" % rnd.getrandbits(64),
                "type": "workspaces",
                "attributes": {
                    "name": "workspace-%d" % i,
                    "description": "Workspace <%d> & friends" % i if i % 3 else None,
                    "execution-mode": rnd.choice(["remote", "agent", "local"]),
                    "locked": bool(i % 2),
                    "resource-count": rnd.randint(0, 10**6),
                    "created-at": "2024-01-%02dT10:00:00.000Z" % (i % 28 + 1),
                    "auto-apply": i % 5 == 0,
                    "terraform-version": "1.%d.%d" % (i % 10, i % 7),
                    "vcs-repo": {"branch": "main", "identifier": "org/repo-%d" % i, "ingress-submodules": False},
                    "tag-names": ["team-%d" % (i % 13), "env-%d" % (i % 3)],
                    "cost": rnd.random() * 1000,
                    "actions": {"is-destroyable": True},
                    "permissions": {"can-update": True, "can-destroy": False, "can-queue-run": True},
                },
                "relationships": {
                    "project": {"data": {"id": "prj-%d" % (i % 50), "type": "projects"}},
                    "organization": {"data": {"id": "acme", "type": "organizations"}},
                    "current-run": {"data": {"id": "run-%d" % i, "type": "runs"}},
                },
                "links": {"self": "/api/v2/organizations/acme/workspaces/workspace-%d" % i},
            }
            text = json.dumps(ws, separators=(",", ":"))
            if i:
                f.write(",")
            f.write(text)
            size += len(text) + 1
            i += 1
        f.write('],"meta":{"pagination":{"current-page":1,"total-count":%d}}}' % i)

main()
