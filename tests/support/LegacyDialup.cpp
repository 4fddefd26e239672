// The dial-up library of a host older than the 64-bit interface rows, as far as the module can
// tell: it defines neither OS_DIALUP_GetIfTable2 nor OS_DIALUP_ReleaseIfTable2. The host that
// loads it supplies the other dial-up functions itself.
namespace {
[[maybe_unused]] const char kWhat[] = "legacy dial-up library";
}  // namespace
