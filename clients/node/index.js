export { start, IphoneScreen, MessageType, ProgramError, ScreenEnded } from './src/iphone_screen.js';
export { Recording } from './src/recording.js';
export { MessageSplitter, maxMessageLength } from './src/message_splitter.js';
export { codecString, parameterSets, annexB } from './src/avc.js';
export { version, limits, reasons } from './src/protocol.js';
