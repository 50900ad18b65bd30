// The program that owns the precompiled test header every GoogleTest program
// reuses (see tavix_add_gtest); it does nothing itself.
int main()
{
    return 0;
}
