// Imported by the tests that run the real router: its route chunks, already loaded. The real
// app loads a chunk from memory in milliseconds, keeping the screen before in place meanwhile;
// a test's flushPromises does not wait for a module import, so a test that clicks its way to
// the next screen would otherwise look before that screen exists.
import '../setup_screens';
import '../workspace_screens';
