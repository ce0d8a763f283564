// libsarvonAPI.so: the exports come from the whole sarvon_core archive. A
// loaded library needs no start-up work, so there is no entry routine.
