export { start, IphoneScreen, ProgramError, MessageType } from './src/iphone_screen.js';
export { MessageSplitter, maxMessageLength } from './src/message_splitter.js';
export { codecString, parameterSets, annexB } from './src/avc.js';
