// Every area of the fake service; each exports register(app).
export * as storage from './storage.mjs';
