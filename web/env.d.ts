/// <reference types="vite/client" />

/** Deployment values of this build, taken from cmake/deployment.json by the Vite `define`. */
interface OrvexDeployment {
  readonly appId: string;
  readonly productName: string;
  readonly version: string;
  readonly build: string;
  readonly cloudHost: string;
  readonly minimaxHost: string;
  readonly minimaxChatUrl: string;
  readonly minimaxKeyPage: string;
  readonly anthropicHost: string;
  readonly anthropicMessagesUrl: string;
  readonly anthropicKeyPage: string;
  readonly gmailOrigin: string;
}

declare const __ORVEX_DEPLOYMENT__: OrvexDeployment;
