"""The file writer every generator uses.

write_if_changed(path, text) writes text (UTF-8) to path, creating its directory; a file
that already holds exactly text is left alone, so its time stamp stays and nothing built
from it is rebuilt. The text goes to path + '.tmp' first and is renamed over path, so a
reader never sees half a file.
"""

import os


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, path)
