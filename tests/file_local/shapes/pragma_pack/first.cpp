// Packs its structures and leaves the packing on.
#pragma pack(push, 1)

struct Packed {
    char tag;
    int value;
};

int PackedSize()
{
    return sizeof(Packed);
}
