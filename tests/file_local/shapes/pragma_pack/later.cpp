// Alone, Wide takes 8 bytes; after first.cpp, 5.
struct Wide {
    char tag;
    int value;
};

int WideSize()
{
    return sizeof(Wide);
}

long LaterResult()
{
    return WideSize();
}
