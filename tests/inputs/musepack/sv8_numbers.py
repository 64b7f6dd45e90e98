"""The numbers of a version-8 Musepack stream (packet sizes, sample counts): 7 bits a byte, most significant
group first, bit 7 on all but the last byte. Imported by the Musepack script tests."""


def number(data, at):
    """The number at data[at]: (value, the offset behind it)."""
    value = 0
    while True:
        value = value << 7 | (data[at] & 0x7F)
        at += 1
        if not data[at - 1] & 0x80:
            return value, at


def field(value):
    """The bytes of `value` as such a number, in the fewest bytes."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)
