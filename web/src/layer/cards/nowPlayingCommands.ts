import { invoke } from '../../useLook';
import type { Command } from '../../useLook';

export type MediaAction = 'previous' | 'toggle' | 'next';

// The card goes on whatever the core answers: a refused call is only logged, and the volume
// override runs out on its own so the card falls back to what the core reports.
function send(command: Command, args: Record<string, unknown>, what: string): void {
  invoke(command, args).catch((error: unknown) => console.error(`${what} failed:`, error));
}

export function mediaControl(action: MediaAction): void {
  send('media_control', { action }, `The media key ${action}`);
}

export function setVolume(level: number): void {
  send('set_volume', { level }, `Setting the volume to ${level}`);
}

export function setMute(muted: boolean): void {
  send('set_mute', { muted }, muted ? 'Muting' : 'Unmuting');
}
