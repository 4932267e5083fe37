// One step of the assistant at the service: POST agent/step, with the
// assistant's own texts for the service's refusals.
import { ApiClient, ApiError, api } from '../api/ApiClient';
import type { AgentAction } from './agentActions';

export interface ComputerCall {
  callId?: string;
  actions?: AgentAction[];
  pendingSafetyChecks?: unknown[];
}

// The fields of a step answer that the page reads.
export interface StepAnswer {
  done?: boolean;
  text?: string;
  computerCall?: ComputerCall | null;
  responseId?: string;
  sessionCostUsd?: number;
}

export interface FirstStepRequest {
  task: string;
  sessionId: string;
}

export interface NextStepRequest {
  previousResponseId: string | undefined;
  callId: string | undefined;
  screenshotBase64: string;
  acknowledgedSafetyChecks: unknown[];
  displayWidth: number;
  displayHeight: number;
  sessionId: string;
}

export type StepRequest = FirstStepRequest | NextStepRequest;

export function agentStepErrorText(e: ApiError): string {
  switch (e.status) {
    case 404:
      return "Agent service isn't deployed yet (404 — /agent/step not live).";
    case 401:
      return 'Not signed in (401). Sign in and try again.';
    case 429:
      return 'Daily agent-step limit reached (429).';
    case 503:
      return "Computer use isn't configured on the server (503 — OPENAI_API_KEY missing).";
    default:
      return `Agent service error (${e.status}): ${e.message || 'unknown'}`;
  }
}

// A step can take the service's model well over the client's usual limit (a
// screenshot to look at, actions to plan), so it waits longer; it still
// gives up in the end, so a run never hangs on a lost answer.
export const AGENT_STEP_TIMEOUT_MS = 180_000;

// Failures without an answer (no network, time-out) pass through unchanged.
export async function agentStep(body: StepRequest, client: ApiClient = api): Promise<StepAnswer> {
  try {
    const answer = await client.post<unknown>('agent/step', body, { timeoutMs: AGENT_STEP_TIMEOUT_MS });
    return answer !== null && typeof answer === 'object' ? (answer as StepAnswer) : {};
  } catch (e) {
    if (e instanceof ApiError) throw new Error(agentStepErrorText(e));
    throw e;
  }
}
