// The source of the targets that own the precompiled standard headers of the
// sanitizer builds (see tavix_precompile_std_headers); it does nothing itself.
int main()
{
    return 0;
}
