// Every area of the fake service; each exports register(app).
export * as storage from './storage.mjs';
export * as liveDictation from './live_dictation.mjs';
