"""Reading EBML's variable-size integers, for the script tests that walk or edit Matroska files.

    from ebml import vint, unknown_size
    ident, w = vint(d, p, keep_marker=True)   # an element ID, its length marker kept (0x1F43B675 for a Cluster)
    size, sw = vint(d, p + w)                 # the element's size, the marker dropped
    unknown_size(size, sw)                    # whether that size is "unknown" (all its value bits set)
"""


def vint(data, pos, keep_marker=False):
    """The variable-size integer at data[pos] and its width in bytes: (value, width). The width is one more than
    the number of zero bits before the first set one of the first byte. Element IDs keep that length marker in
    their value; sizes (and a block's track number) drop it."""
    first = data[pos]
    if not first:
        raise ValueError("no variable-size integer at %d (a first byte of zero)" % pos)
    width = 1
    while not first & (0x80 >> (width - 1)):
        width += 1
    value = first if keep_marker else first & (0xFF >> width)
    for i in range(1, width):
        value = value << 8 | data[pos + i]
    return value, width


def unknown_size(value, width):
    """Whether a size read by vint is the "unknown" one, all its value bits set: an element written before its
    end was known (a Segment or Cluster written to a pipe), which ends where the next element of its level or a
    higher one begins."""
    return value == (1 << (7 * width)) - 1
