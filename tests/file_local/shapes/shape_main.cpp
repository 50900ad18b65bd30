// Prints what a shape's later source computes: compiled with the shape's two
// sources one by one, then as one batch (ShapeChangesMeaning.cmake).
#include <cstdio>

long LaterResult();

int main()
{
    std::printf("%ld\n", LaterResult());
}
